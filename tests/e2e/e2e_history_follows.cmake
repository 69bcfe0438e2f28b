# Removal and default-change records of a release with a service pack on
# record, through every road that writes them, read back with the tool.
add_test(NAME e2e_history_follows
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_history_follows.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist> $<TARGET_FILE:QmxSetup>
                 $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:qmxhist>
                 ${PROJECT_SOURCE_DIR}/setup_engine/examples)
set_tests_properties(e2e_history_follows PROPERTIES LABELS "e2e")
