# README's RegisterDriver / UnRegisterDriver example with the real unixODBC,
# run as printed.
add_test(NAME e2e_odbc_register
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_odbc_register.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_odbc_register PROPERTIES LABELS e2e)
