# The server core: portable units (config encoding, loader rules, weight message) join
# px_server_portable; the Win32 units and the program PonderixSrv.exe only in WIN32.
target_sources(px_server_portable PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DMUConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WeightText.cpp
)

if(WIN32)
  # windres reads the script as UTF-8 and writes the 1251 strings of the version block.
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
  add_library(px_server_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DMU.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MFU.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerTCPThreadT.cpp
  )
  target_link_libraries(px_server_core PUBLIC px_win px_server_portable px_drivers px_drivers_win px_ui px_common)
  # The end-to-end tests' hooks (a slow stop, a failure during a stop), read from the
  # environment: only in the test builds (PX_TEST_HOOKS), never in a release.
  if(PX_TEST_HOOKS)
    target_compile_definitions(px_server_core PRIVATE $<$<NOT:$<CONFIG:Release>>:PX_TEST_HOOKS>)
  endif()

  add_executable(PonderixSrv WIN32
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PonderixSrv.rc
  )
  target_link_libraries(PonderixSrv PRIVATE px_server_core)
  target_link_options(PonderixSrv PRIVATE -municode)
endif()
