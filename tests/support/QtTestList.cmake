# Run at build time (cmake -P) after a Qt test program is linked: lists its
# test functions (-functions) and writes one CTest entry per function,
# "<TEST_TARGET>.<function>", to CTEST_FILE. The entries run on the offscreen
# platform, and a crash ends them at once (no stack dump).
#   TEST_EXECUTABLE  the test program
#   TEST_TARGET      the prefix of the entries' names
#   TEST_TIMEOUT     each entry's timeout in seconds
#   CTEST_FILE       the file to write
# Only the list is wanted here: a leak report of a sanitizer build at the
# program's exit must not fail the build (the entries themselves run with the
# sanitizers as configured).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          "${TEST_EXECUTABLE}" -functions
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(function "${CMAKE_MATCH_1}")
    set(name "${TEST_TARGET}.${function}")
    string(APPEND script
      "add_test([=[${name}]=] [=[${TEST_EXECUTABLE}]=] [=[${function}]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${TEST_TIMEOUT}"
      " ENVIRONMENT [=[QT_QPA_PLATFORM=offscreen;QTEST_DISABLE_STACK_DUMP=1]=])\n")
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} -functions listed no test function:\n${listing}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
