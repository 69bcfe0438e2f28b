# Compares three lists of names that must be one: the dynamic symbols a shared
# library defines, the global section of its linker version script, and the
# functions and data the public header declares.
# Usage: cmake -DLIB=<library.so> -DMAP=<qmxhist.map> -DHEADER=<qmxhist.h> -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only ${LIB}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(exported "")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>[@@version]"; absolute version-node symbols (type A) are not exports
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exported ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()

file(READ ${MAP} map_text)
string(REGEX MATCH "global:([^}]*)local:" _ "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" in_map "${CMAKE_MATCH_1}")

# Every function and every data object the header declares, with or without
# QMXHIST_API: comments, preprocessor lines and structure bodies go first;
# then each name followed by "(" (a function) or "[" (an array) is one.
# Brackets become parentheses: CMake lists treat text inside brackets as one
# element.
file(READ ${HEADER} header_text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" header_text "${header_text}")
string(REGEX REPLACE "#[^\n]*" "" header_text "${header_text}")
string(REGEX REPLACE "{[^{}]*}" "" header_text "${header_text}")
string(REPLACE "[" "(" header_text "${header_text}")
string(REPLACE "]" ")" header_text "${header_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\n]*\\(" decls "${header_text}")
set(in_header "")
foreach(decl IN LISTS decls)
  string(REGEX REPLACE "[ \t\n]*\\($" "" name "${decl}")
  list(APPEND in_header ${name})
endforeach()

function(compare what_a a what_b b)
  list(SORT a)
  list(REMOVE_DUPLICATES a)
  list(SORT b)
  list(REMOVE_DUPLICATES b)
  if(NOT a STREQUAL b)
    set(only_a ${a})
    list(REMOVE_ITEM only_a ${b})
    set(only_b ${b})
    list(REMOVE_ITEM only_b ${a})
    message(FATAL_ERROR "${what_a} and ${what_b} differ\n"
      "  only in ${what_a}: ${only_a}\n  only in ${what_b}: ${only_b}")
  endif()
endfunction()

compare("${HEADER}" "${in_header}" "${MAP}" "${in_map}")
compare("${MAP}" "${in_map}" "the exports of ${LIB}" "${exported}")
list(LENGTH exported n)
message(STATUS "${n} exports of ${LIB} match ${MAP} and ${HEADER}")
