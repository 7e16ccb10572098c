# Forms, controls and window placement of the Win32 layer (added to px_win).
target_sources(px_win PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Placement.cpp
)
target_link_libraries(px_win PUBLIC comctl32 gdi32 user32 shell32 version)
