# Faults: many writers at once, a disk that fills up.
if(TARGET qmxhist)
  # Thousands of tool runs: the unsanitised copy where there is one.
  set(QMX_FAULT_TOOL qmxhist)
  if(TARGET qmxhist_plain)
    set(QMX_FAULT_TOOL qmxhist_plain)
  endif()
  add_test(NAME fault_concurrent_append
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/faults/concurrent_append.sh $<TARGET_FILE:${QMX_FAULT_TOOL}> 8 2000)
  set_tests_properties(fault_concurrent_append PROPERTIES LABELS "faults" TIMEOUT 900
    ENVIRONMENT "TMPDIR=/dev/shm;ASAN_OPTIONS=detect_leaks=0")
  add_test(NAME fault_full_disk
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/faults/full_disk.sh $<TARGET_FILE:qmxhist>)
  set_tests_properties(fault_full_disk PROPERTIES LABELS "faults")
endif()
