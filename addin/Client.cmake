# The add-in's connection to the weight server: the TCP client with its watchdog and the
# client thread that frames, deciphers and shows the weight (Win32, cross builds only).
add_library(px_addin_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ClientTCP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientTCPThreadT.cpp
)
target_link_libraries(px_addin_client PUBLIC px_win px_addin_portable px_common ws2_32)
