# The add-in's portable decision logic: framing and display of the weight stream, the
# weight checks and their texts, the client's keep-alive and watchdog rules. Built and unit
# tested natively too; the Win32 client, windows and COM object build on it.
add_library(px_addin_portable STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WeightDisplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WeightVerdict.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientWatchdog.cpp
)
target_link_libraries(px_addin_portable PUBLIC px_common)
if(PX_FUZZ)
  # Coverage feedback for the fuzz target reaches into the framing and display rules.
  target_compile_options(px_addin_portable PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
