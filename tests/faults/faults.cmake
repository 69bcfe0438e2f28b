# Faults: many writers at once, a disk that fills up.
# Thousands of tool runs: the unsanitised copy in a sanitised build.
set(QMX_FAULT_TOOL qmxhist)
if(QMXHIST_SANITIZE)
  set(QMX_FAULT_TOOL qmxhist_plain)
endif()
add_test(NAME fault_concurrent_append
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/concurrent_append.sh $<TARGET_FILE:${QMX_FAULT_TOOL}> 8 2000)
set_tests_properties(fault_concurrent_append PROPERTIES LABELS "faults" TIMEOUT 900
  ENVIRONMENT "TMPDIR=/dev/shm;ASAN_OPTIONS=detect_leaks=0")
add_test(NAME fault_full_disk
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/full_disk.sh $<TARGET_FILE:qmxhist>)
set_tests_properties(fault_full_disk PROPERTIES LABELS "faults")

# Killed writers, odd files in the store, another local user, the caller's umask.
# Fix writers and readers in one test, product installs and removals in
# another, so that the two run side by side.
add_test(NAME fault_killed_writers
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kill_writers.sh $<TARGET_FILE:${QMX_FAULT_TOOL}> 300 0 30)
add_test(NAME fault_killed_releases
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kill_writers.sh $<TARGET_FILE:${QMX_FAULT_TOOL}> 0 100 0)
add_test(NAME fault_odd_files
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/odd_files.sh $<TARGET_FILE:${QMX_FAULT_TOOL}>)
add_executable(fault_lock_holder ${CMAKE_CURRENT_LIST_DIR}/lock_holder.c)
set_target_properties(fault_lock_holder PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
add_test(NAME fault_other_user
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/other_user.sh $<TARGET_FILE:${QMX_FAULT_TOOL}>
          $<TARGET_FILE:fault_lock_holder>)
set_tests_properties(fault_killed_writers fault_killed_releases fault_odd_files fault_other_user
  PROPERTIES LABELS "faults" TIMEOUT 900 ENVIRONMENT "TMPDIR=/dev/shm;ASAN_OPTIONS=detect_leaks=0")
set_tests_properties(fault_other_user PROPERTIES SKIP_RETURN_CODE 77)

add_executable(fault_umask_check ${CMAKE_CURRENT_LIST_DIR}/umask_check.c)
target_link_libraries(fault_umask_check PRIVATE qmxhist_static)
set_target_properties(fault_umask_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
add_test(NAME fault_umask_left_alone
  COMMAND sh -c "d=$(mktemp -d) && QMXHIST_BASEDIR=\"$d\" \"$0\"; rc=$?; rm -rf \"$d\"; exit $rc"
          $<TARGET_FILE:fault_umask_check>)
set_tests_properties(fault_umask_left_alone PROPERTIES LABELS "faults")
