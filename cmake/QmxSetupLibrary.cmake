# qmx_setup_library(<name> <map file>): the shared library <name>.so built
# from <name>_impl (and setup_common). Every symbol the map file exports is
# pulled in from the static pieces wherever it is defined, and nothing else
# is exported. A test compares the library's dynamic symbols with the map;
# another checks that no test support was linked in.
function(qmx_setup_library name mapfile)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mapfile})
  file(STRINGS ${mapfile} map_lines)
  set(undefined_flags "")
  foreach(line IN LISTS map_lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*;")
      list(APPEND undefined_flags "-Wl,--undefined=${CMAKE_MATCH_1}")
    endif()
  endforeach()
  add_library(${name} SHARED)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/setup_common/src_shared/module.c)
  target_link_libraries(${name} PRIVATE ${name}_impl setup_common)
  target_link_options(${name} PRIVATE ${undefined_flags} -Wl,--version-script=${mapfile})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
                        LINK_DEPENDS ${mapfile} C_VISIBILITY_PRESET hidden)
  if(QMXHIST_TESTS)
    add_test(NAME ${name}_exports
             COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}> -DMAP=${mapfile}
                     -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckSetupExports.cmake)
    add_test(NAME ${name}_no_test_support
             COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}>
                     -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckNoTestSupport.cmake)
  endif()
endfunction()
