# Nothing of a removal leaves the simulated machine, and the history store
# follows the machine's Windows directory.
add_test(NAME e2e_machine_door
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_machine_door.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist>
                 $<TARGET_FILE:qmxhist_windows>
                 ${PROJECT_SOURCE_DIR}/setup_engine/examples
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/remove_version)
set_tests_properties(e2e_machine_door PROPERTIES LABELS "e2e")
