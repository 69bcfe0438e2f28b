# Compares the dynamic symbols a shared library defines with the names listed
# in the global section of its linker version script.
# Usage: cmake -DLIB=<libqmxhist.so> -DMAP=<qmxhist.map> -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only ${LIB}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(exported "")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>[@@version]"; absolute version-node symbols (type A) are not functions
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exported ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()

file(READ ${MAP} map_text)
string(REGEX MATCH "global:([^}]*)local:" _ "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected "${CMAKE_MATCH_1}")

list(SORT exported)
list(REMOVE_DUPLICATES exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "exports differ from ${MAP}\n  missing: ${missing}\n  extra: ${extra}")
endif()
list(LENGTH exported n)
message(STATUS "${n} exported symbols match ${MAP}")
