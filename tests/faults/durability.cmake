# Durability: the order in which the programs change a folder and sync it,
# seen through a preloaded library that logs those calls.
add_library(sync_spy MODULE ${CMAKE_CURRENT_LIST_DIR}/durability/sync_spy.c)
# Preloaded into other programs: no sanitizer runtime of its own.
target_compile_options(sync_spy PRIVATE -fno-sanitize=all)
target_link_options(sync_spy PRIVATE -fno-sanitize=all)
target_link_libraries(sync_spy PRIVATE ${CMAKE_DL_LIBS})

set(QMX_DURABILITY_TOOL qmxhist)
if(QMXHIST_SANITIZE)
  set(QMX_DURABILITY_TOOL qmxhist_plain)
endif()
add_test(NAME durability_summary_sync
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/durability/summary_sync.sh
          $<TARGET_FILE:${QMX_DURABILITY_TOOL}> $<TARGET_FILE:sync_spy>)
set_tests_properties(durability_summary_sync PROPERTIES LABELS "faults"
  ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")
add_test(NAME durability_sync_failure
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/durability/sync_failure.sh
          $<TARGET_FILE:${QMX_DURABILITY_TOOL}> $<TARGET_FILE:sync_spy>)
set_tests_properties(durability_sync_failure PROPERTIES LABELS "faults"
  ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")
# A host file written whole whose folder cannot be synced is an error.
add_test(NAME durability_host_file_sync
  COMMAND common_tests --gtest_filter=TempFileTest.AtomicWriteFailsWhenItsFolderCannotBeSynced)
set_tests_properties(durability_host_file_sync PROPERTIES LABELS "faults"
  ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0;LD_PRELOAD=$<TARGET_FILE:sync_spy>;SYNC_SPY_FAIL=qmx-tempfile;SYNC_SPY_FAIL_FOLDERS=1"
  FAIL_REGULAR_EXPRESSION "SKIPPED")
