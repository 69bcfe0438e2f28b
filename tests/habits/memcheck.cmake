# The tool's end-to-end tests once more, with the tool under valgrind memcheck.
# valgrind runs the unsanitised copy of the tool, built in sanitised builds.
if(QMXHIST_SANITIZE)
  add_test(NAME memcheck_tool
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/memcheck/run.sh $<TARGET_FILE:qmxhist_plain>
            $<TARGET_FILE:tool_tests>)
  set_tests_properties(memcheck_tool PROPERTIES LABELS "memcheck" TIMEOUT 900)
endif()
