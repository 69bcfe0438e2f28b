# Compares three lists of names that must be one: the dynamic symbols a shared
# library defines, the global sections of its linker version script, and the
# functions and data the public header declares. Each export must also be the
# default version of the node the script puts it in (name@@NODE), so that
# programs linked against the library record which node they need.
# Usage: cmake -DLIB=<library.so> -DMAP=<qmxhist.map> -DHEADER=<qmxhist.h> -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only ${LIB}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(exported "")
set(exported_versioned "")
set(nodes_defined "")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>[@@version]"; the version nodes themselves are
  # absolute symbols (type A), not exports
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)(@@?([^ ]+))?")
    if(CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND nodes_defined ${CMAKE_MATCH_2})
    else()
      list(APPEND exported ${CMAKE_MATCH_2})
      list(APPEND exported_versioned "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    endif()
  endif()
endforeach()

# "NODE { global: names; local: *; } [PARENT];" for each node, comments apart.
file(READ ${MAP} map_text)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" map_text "${map_text}")
# The semicolons end entries; as CMake list separators they would split nodes.
string(REPLACE ";" " " map_text "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*[ \t\n]*{[^}]*}" map_nodes "${map_text}")
if(NOT map_nodes)
  message(FATAL_ERROR "${MAP} has no version node: NODE { global: ...; local: *; };")
endif()
set(in_map "")
set(in_map_versioned "")
set(nodes_named "")
foreach(node_text IN LISTS map_nodes)
  string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_.]*" node "${node_text}")
  list(APPEND nodes_named ${node})
  string(REGEX MATCH "global:([^}]*)" _ "${node_text}")
  string(REGEX REPLACE "local:.*" "" globals "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${globals}")
  foreach(name IN LISTS names)
    list(APPEND in_map ${name})
    list(APPEND in_map_versioned "${name}@@${node}")
  endforeach()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/header_names.cmake)
qmx_header_names(${HEADER} in_header)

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
compare("the nodes of ${MAP}" "${in_map_versioned}" "the versioned exports of ${LIB}" "${exported_versioned}")
compare("the nodes of ${MAP}" "${nodes_named}" "the version nodes of ${LIB}" "${nodes_defined}")
list(LENGTH exported n)
list(JOIN nodes_named ", " nodes)
message(STATUS "${n} exports of ${LIB} match ${MAP} (nodes ${nodes}) and ${HEADER}")
