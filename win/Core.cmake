# The core of the Win32 layer: the module handle with the list of its window classes, the
# application object and message loop, the dispatcher of synchronised calls, threads,
# timers, text conversion, INI files, message boxes, the listening and the client socket, the tray icon
# and the hidden windows they receive messages through. Forms.cmake and Serial.cmake add
# their sources to px_win. Linked into the server and into the add-in's DLL alike.
add_library(px_win STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MsgBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Winsock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrayIcon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HiddenWindow.cpp
)
target_link_libraries(px_win PUBLIC px_common ws2_32 comctl32 shell32 version gdi32 user32)
