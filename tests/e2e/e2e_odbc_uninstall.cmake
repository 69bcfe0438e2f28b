# Uninstall of the SQL driver package through the stand-in setup engine,
# against the real history library, tool and ODBC installer library.
add_test(NAME e2e_odbc_uninstall
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_odbc_uninstall.sh
                 $<TARGET_FILE:setup_engine> $<TARGET_FILE:QmxSetup>
                 $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:qmxhist> ${QMX_ODBCINST_LIBRARY}
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/odbc_uninstall)
set_tests_properties(e2e_odbc_uninstall PROPERTIES LABELS "e2e")
