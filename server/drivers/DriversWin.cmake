# The Win32 side of the drivers: the driver thread frame over the serial port and the seven
# driver classes. Each driver gets its slot and its publish sink from its creator, so this
# library needs nothing of the server's data module or main window.
add_library(px_drivers_win STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CommHardThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommHardThreads.cpp
)
target_link_libraries(px_drivers_win PUBLIC px_drivers px_win px_common)
