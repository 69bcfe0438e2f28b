# SetupAssist's release, default-version, registry-tree and drive exports
# through the stand-in setup engine on the example machine.
add_test(NAME e2e_product_utils
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_product_utils.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist>
                 $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:regutil_standin>
                 ${PROJECT_SOURCE_DIR}/setup_engine/examples)
set_tests_properties(e2e_product_utils PROPERTIES LABELS "e2e")
