# qmx_map_names(<map file> <variable>): the names a linker version script
# exports, one "name;" a line. CheckSetupExports.cmake reads them the same way.
function(qmx_map_names mapfile variable)
  file(STRINGS ${mapfile} map_lines)
  set(names "")
  foreach(line IN LISTS map_lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*;")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# qmx_setup_library(<name> TESTS <test program>): the setup library <name>.so
# of the folder that calls it. Its sources are src/*.cpp, built into
# <name>_impl together with setup_common; the names it exports are listed
# in <name>.map. Every symbol the map exports is pulled in from the static
# pieces wherever it is defined, and nothing else is exported. Tests: one
# compares the library's dynamic symbols with the map, another checks that
# no test support was linked in, and <test program> runs tests/*.cpp
# against <name>_impl, with QMX_LIBRARY_SO naming the built library and
# QMX_EXPORT_MAP its map. A folder adds only what differs to its targets.
function(qmx_setup_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TESTS" "")
  set(mapfile ${CMAKE_CURRENT_SOURCE_DIR}/${name}.map)

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name}_impl STATIC ${sources})
  target_include_directories(${name}_impl PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name}_impl PUBLIC setup_common)
  target_compile_options(${name}_impl PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mapfile})
  qmx_map_names(${mapfile} exported)
  list(TRANSFORM exported PREPEND "-Wl,--undefined=" OUTPUT_VARIABLE undefined_flags)
  add_library(${name} SHARED)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/setup/common/src_shared/module.c)
  # The library runs on the simulated machine: its link picks the implementation.
  target_link_libraries(${name} PRIVATE ${name}_impl setup_common qmx_machine)
  target_link_options(${name} PRIVATE ${undefined_flags} -Wl,--version-script=${mapfile})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
                        LINK_DEPENDS ${mapfile} C_VISIBILITY_PRESET hidden)

  if(NOT QMXHIST_TESTS)
    return()
  endif()
  add_test(NAME ${name}_exports
           COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}> -DMAP=${mapfile}
                   -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckSetupExports.cmake)
  add_test(NAME ${name}_no_test_support
           COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}>
                   -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckNoTestSupport.cmake)

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${arg_TESTS} ${tests})
  target_link_libraries(${arg_TESTS} PRIVATE ${name}_impl qmx_testing GTest::gtest_main)
  target_compile_definitions(${arg_TESTS} PRIVATE QMX_LIBRARY_SO="$<TARGET_FILE:${name}>"
                             QMX_EXPORT_MAP="${mapfile}")
  add_dependencies(${arg_TESTS} ${name})
  gtest_discover_tests(${arg_TESTS} DISCOVERY_TIMEOUT 30)
endfunction()

# qmx_test_fakes(<test program> <source> <variant>...): one stand-in
# library fake_<source name>_<variant> per variant, built from the test
# folder's <source> with FAKE_<VARIANT> defined, into the binary folder's
# fakes/, where <test program> loads them; FAKES_DIR names that folder.
function(qmx_test_fakes tests source)
  get_filename_component(stem ${source} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fakes)
  foreach(variant IN LISTS ARGN)
    set(fake ${stem}_${variant})
    add_library(${fake} SHARED ${source})
    string(TOUPPER "FAKE_${variant}" variant_define)
    target_compile_definitions(${fake} PRIVATE ${variant_define})
    set_target_properties(${fake} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden
                          LIBRARY_OUTPUT_DIRECTORY ${dir})
    add_dependencies(${tests} ${fake})
  endforeach()
  set(FAKES_DIR ${dir} PARENT_SCOPE)
endfunction()
