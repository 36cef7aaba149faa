# Lists the slots of a Qt Test program (its -functions output) and writes a
# CTest file that registers each slot as a test of its own, PREFIX.slot.
# Run after every build of the program (fetchwell_add_qt_test).
# -D TEST_EXECUTABLE=... -D TEST_PREFIX=... -D CTEST_FILE=... -D TEST_TIMEOUT=...
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          ${TEST_EXECUTABLE} -functions
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" slots "${listing}")
if(NOT status EQUAL 0 OR NOT slots)
  message(FATAL_ERROR "Cannot list the slots of ${TEST_EXECUTABLE} (${status}):\n${listing}\n${errors}")
endif()
set(content "")
foreach(slot IN LISTS slots)
  string(REPLACE "()" "" slot "${slot}")
  string(APPEND content
    "add_test([=[${TEST_PREFIX}.${slot}]=] [=[${TEST_EXECUTABLE}]=] [=[${slot}]=])\n"
    "set_tests_properties([=[${TEST_PREFIX}.${slot}]=] PROPERTIES TIMEOUT ${TEST_TIMEOUT}"
    " ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
