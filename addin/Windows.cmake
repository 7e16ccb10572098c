# The add-in's windows: the weight window, the wait window and the add-in's About box
# texts (Win32, cross builds only). Linked into Ponderix.dll.
add_library(px_addin_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WeightU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NoWinU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutUnit.cpp
)
target_link_libraries(px_addin_windows PUBLIC px_addin_client px_about px_addin_portable px_win shell32)
