# The add-in's portable logic: framing and display decisions, watchdog decisions. Built in
# every preset, so the native and sanitizer builds test it too.
add_library(px_addin_portable STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WeightDisplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientWatchdog.cpp
)
target_link_libraries(px_addin_portable PUBLIC px_common)
