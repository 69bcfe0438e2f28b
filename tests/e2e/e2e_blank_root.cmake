# README's release root and setup folder with blanks, run as printed.
add_test(NAME e2e_blank_root
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_blank_root.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_blank_root PROPERTIES LABELS e2e)
