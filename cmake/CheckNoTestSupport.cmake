# Fails when a product binary carries test support: fault injection, fakes,
# the throw-away machine. Those live in libraries only test programs link.
# Run as: cmake -DLIB=<shared library or archive> -P CheckNoTestSupport.cmake
# Case matters: "Fault" is a hook, "Default" is not.
set(pattern "Inject|Fault|Fake|Hook|DenyAccess|RefuseLogoff|FailWorkBuffer|TempMachine|TestRegistry|testing::")
# grep, not a CMake regex: a sanitised build's symbol table is megabytes long.
execute_process(COMMAND nm -C ${LIB} COMMAND grep -E "${pattern}"
                OUTPUT_VARIABLE hits ERROR_QUIET RESULTS_VARIABLE rcs)
list(GET rcs 0 nm_rc)
list(GET rcs 1 grep_rc)
if(NOT nm_rc EQUAL 0 OR grep_rc GREATER 1)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
if(grep_rc EQUAL 0)
  string(STRIP "${hits}" hits)
  string(REPLACE "\n" "\n  " listed "${hits}")
  message(FATAL_ERROR "${LIB} carries test support:\n  ${listed}")
endif()
message(STATUS "no test support in ${LIB}")
