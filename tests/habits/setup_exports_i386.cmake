# Every setup export in the calling convention its callers use, as 32-bit x86
# would build it.
add_test(NAME setup_exports_i386
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/setup_exports_i386.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(setup_exports_i386 PROPERTIES LABELS "exports")
