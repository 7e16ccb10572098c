# The serial port of the indicator drivers (part of the Win32 layer px_win).
target_sources(px_win PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SerialPort.cpp)
