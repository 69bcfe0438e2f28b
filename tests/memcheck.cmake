# The tool's end-to-end tests once more, with the tool under valgrind memcheck.
if(TARGET tool_tests)
  add_test(NAME memcheck_tool
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/memcheck/run.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR}/memcheck $<TARGET_FILE:tool_tests>)
  set_tests_properties(memcheck_tool PROPERTIES LABELS "memcheck" TIMEOUT 900)
endif()
