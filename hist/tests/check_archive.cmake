# The static library defines, as global names a program could also define,
# only what the public header declares: everything else is in a namespace
# (the library's own, the common room's, the standard library's) or is a
# reserved name.
# Usage: cmake -DLIB=<libqmxhist.a> -DHEADER=<qmxhist.h> -P check_archive.cmake
execute_process(COMMAND nm -g --defined-only ${LIB}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/header_names.cmake)
qmx_header_names(${HEADER} in_header)

string(REPLACE ";" "\\;" nm_out "${nm_out}")
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(stray "")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>"; the member headers ("file.o:") have no address
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  # Reserved names (the compiler's and the sanitizers') are nobody's to take.
  if(NOT name MATCHES "^_Z" AND name MATCHES "^(_|DW\\.ref\\.)")
    continue()
  endif()
  if(name MATCHES "^_Z")
    # A C++ name: the outermost scope decides. Tables and guards name the
    # entity they belong to.
    string(REGEX REPLACE "^_Z(T[VIST]|GV|TH|TW)?" "" entity "${name}")
    # std::, and the namespaces of this library, the common room and GCC
    if(entity MATCHES "^(S[a-z]|N[KVRO]*S[a-z]|N[KVRO]*7qmxhist|N[KVRO]*3qmx|N[KVRO]*9__gnu_cxx|N[KVRO]*(St|Sa|Ss|Sb|Si|So|Sd))")
      continue()
    endif()
    # A global-scope name, or a member of a class at global scope.
    if(entity MATCHES "^(N[KVRO]*)?L?[0-9]")
      list(APPEND stray "${name}")
    endif()
    continue()
  endif()
  list(FIND in_header "${name}" found)
  if(found EQUAL -1)
    list(APPEND stray "${name}")
  endif()
endforeach()
if(stray)
  list(REMOVE_DUPLICATES stray)
  list(JOIN stray "\n  " stray_text)
  message(FATAL_ERROR "${LIB} defines names its header does not declare:\n  ${stray_text}")
endif()
message(STATUS "${LIB} defines no global name outside ${HEADER}")
