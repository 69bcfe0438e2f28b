# The uninstaller hook of SetupAssist through the stand-in setup engine,
# against the real history library and tool.
add_test(NAME e2e_odbc_uninstall_setupassist
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_odbc_uninstall_setupassist.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist>
                 $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:qmxhist>
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/odbc_uninstall_setupassist)
set_tests_properties(e2e_odbc_uninstall_setupassist PROPERTIES LABELS "e2e")
