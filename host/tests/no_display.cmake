# Starts the program with no display and checks that it fails with the
# start-up error on standard error and a non-zero status.
execute_process(
  COMMAND env -u DISPLAY -u WAYLAND_DISPLAY "${TARNEL_BIN}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)
if(status EQUAL 0)
  message(FATAL_ERROR "expected a failure exit status without a display, got 0")
endif()
string(FIND "${err}" "error while running Tarnel by Brumhollow" found)
if(found EQUAL -1)
  message(FATAL_ERROR "standard error lacks the start-up error: [${err}]")
endif()
message(STATUS "exit status ${status}; stderr: ${err}")
