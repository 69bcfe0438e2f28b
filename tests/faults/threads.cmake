# Writers and readers as threads of one process, through the C interface,
# with fixed counts. The tsan preset builds and runs it under
# ThreadSanitizer (ctest --preset tsan).
find_package(Threads REQUIRED)
add_executable(fault_threads ${CMAKE_CURRENT_LIST_DIR}/threads.cpp)
target_link_libraries(fault_threads PRIVATE qmxhist_static qmx_test_scratch Threads::Threads)
add_test(NAME fault_threads COMMAND fault_threads)
set_tests_properties(fault_threads PROPERTIES LABELS "faults;threads" TIMEOUT 600
  ENVIRONMENT "TMPDIR=/dev/shm")
