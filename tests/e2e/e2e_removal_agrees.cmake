# Removals one step off the common road (a release key with subkeys, a
# registry that cannot be written, two releases sharing one history release,
# a product installed below the recorded service pack, the global clean-up
# with releases still registered, a re-run after a crash), each read back
# from the machine and with the tool: the two agree, and no failure returns 0.
add_test(NAME e2e_removal_agrees
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_removal_agrees.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist> $<TARGET_FILE:QmxSetup>
                 $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:qmxhist>
                 ${PROJECT_SOURCE_DIR}/setup_engine/examples)
set_tests_properties(e2e_removal_agrees PROPERTIES LABELS "e2e")
