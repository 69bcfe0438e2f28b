# The whole road: RemovePreviousVersions in full-uninstall mode through the
# stand-in setup engine and the terminal front end (inside tmux), on a copy of
# the example machine, read back with the qmxhist tool.
add_test(NAME e2e_whole_road
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_whole_road.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist>
                 $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:qmxhist>
                 ${PROJECT_SOURCE_DIR}/setup_engine/examples ${CMAKE_CURRENT_LIST_DIR}/fixtures)
set_tests_properties(e2e_whole_road PROPERTIES LABELS "e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)
