# Forms, controls and window placement of the Win32 layer (added to px_win): the control core
# with its painting helpers, the static controls, the input controls, pages/grid/tool bar, and
# the form with its modal loop. win/Forms.h declares them all.
target_sources(px_win PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FormsCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormsStatic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormsInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormsPages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Placement.cpp
)
target_link_libraries(px_win PUBLIC comctl32 gdi32 user32 shell32 version)
