# The terminal front end in tmux, one case a test: Ctrl-C, keys typed ahead,
# Ctrl-Z and fg, a stopped or background job, resize, SIGTERM and SIGHUP,
# 80 columns, UTF-8 typing, 40 x 12 with scrolling, a resize while a
# program runs, no terminal.
foreach(case interrupt typeahead suspend background resize signals width80 utf8 small
             grow_working no_terminal)
  add_test(NAME e2e_terminal_${case}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_terminal.sh ${case}
                   $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist>
                   $<TARGET_FILE:qmxhist_windows> $<TARGET_FILE:qmxhist>
                   ${PROJECT_SOURCE_DIR}/setup_engine/examples)
  set_tests_properties(e2e_terminal_${case} PROPERTIES
                       LABELS "e2e;terminal" TIMEOUT 120 SKIP_RETURN_CODE 77
                       RUN_SERIAL TRUE)
endforeach()
