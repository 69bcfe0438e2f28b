# Fails when a product binary carries test support: fault injection, fakes,
# the throw-away machine. Those live in libraries only test programs link.
# Run as: cmake -DLIB=<shared library or archive> -P CheckNoTestSupport.cmake
execute_process(COMMAND nm -C ${LIB} OUTPUT_VARIABLE nm_out ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
# Case matters: "Fault" is a hook, "Default" is not.
set(pattern "Inject|Fault|Fake|Hook|DenyAccess|RefuseLogoff|FailWorkBuffer|TempMachine|TestRegistry|testing::")
string(REGEX MATCHALL "[^\n]*(${pattern})[^\n]*" hits "${nm_out}")
if(hits)
  list(JOIN hits "\n  " listed)
  message(FATAL_ERROR "${LIB} carries test support:\n  ${listed}")
endif()
message(STATUS "no test support in ${LIB}")
