# Removal of a release through the stand-in setup engine on the example
# machine, against the real history library and tool.
add_test(NAME e2e_remove_version
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_remove_version.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist>
                 $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:qmxhist>
                 ${PROJECT_SOURCE_DIR}/setup_engine/examples
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/remove_version)
set_tests_properties(e2e_remove_version PROPERTIES LABELS "e2e")
