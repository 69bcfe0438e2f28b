# Every C and C++ source as the repository's .clang-format writes it.
add_test(NAME source_format COMMAND ${PROJECT_SOURCE_DIR}/scripts/check_format.sh)
set_tests_properties(source_format PROPERTIES LABELS "habits")
