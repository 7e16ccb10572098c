# Server configuration and information windows. The configuration frame's file rules,
# cell texts and the splash's version text are portable (px_server_portable); the windows
# form px_ui in the cross builds.
foreach(unit frConfigModel VersionText)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${unit}.cpp)
    target_sources(px_server_portable PRIVATE ${CMAKE_CURRENT_LIST_DIR}/${unit}.cpp)
  endif()
endforeach()

if(WIN32)
  set(px_ui_sources)
  foreach(unit frConfigU frmSettingU IntroU AboutUnit UiPictures)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${unit}.cpp)
      list(APPEND px_ui_sources ${CMAKE_CURRENT_LIST_DIR}/${unit}.cpp)
    endif()
  endforeach()
  # Complete only once every unit is there: a half library would hide the fallbacks.
  list(LENGTH px_ui_sources px_ui_count)
  if(px_ui_count EQUAL 5)
    add_library(px_ui STATIC ${px_ui_sources})
    target_link_libraries(px_ui PUBLIC px_win px_server_portable px_common)
  endif()
endif()
