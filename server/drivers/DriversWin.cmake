# The Win32 side of the drivers: the driver thread frame over the serial port and the seven
# driver classes. The publish step uses the server's BlockControl, WeightLock and main window,
# which the program (or a test) links in.
add_library(px_drivers_win STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CommHardThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommHardThreads.cpp
)
target_link_libraries(px_drivers_win PUBLIC px_drivers px_win px_common)
