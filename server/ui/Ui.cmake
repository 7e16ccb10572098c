# Server configuration and information windows. The configuration frame's file rules,
# cell texts and the splash's version text are portable (px_server_portable); the windows
# form px_ui in the cross builds. The About box and the pictures it draws form px_about,
# which px_ui links and the add-in's DLL links too, without the settings dialog.
target_sources(px_server_portable PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frConfigModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionText.cpp
)

if(WIN32)
  add_library(px_about STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AboutUnit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UiPictures.cpp
  )
  target_link_libraries(px_about PUBLIC px_win)

  add_library(px_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/frConfigU.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frmSettingU.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IntroU.cpp
  )
  target_link_libraries(px_ui PUBLIC px_about px_win px_server_portable px_common)
endif()
