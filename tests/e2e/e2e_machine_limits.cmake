# Machines the setup libraries cannot use as they are (a folder out of
# reach, a path too long, a link loop, a registry deeper than Windows
# allows, or one that is no file or may not be read, a drive full or
# read-only): every export still answers, and the engine ends normally.
foreach(case unsearchable long_path link_loop deep_512 deep_100000 deep_500000
             registry_fifo registry_dir registry_unreadable
             disk_full disk_read_only file_too_large)
  add_test(NAME e2e_machine_limits_${case}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e_machine_limits.sh ${case}
                   $<TARGET_FILE:setup_engine> $<TARGET_FILE:SetupAssist>
                   $<TARGET_FILE:QmxSetup> ${PROJECT_SOURCE_DIR}/setup_engine/examples)
  set_tests_properties(e2e_machine_limits_${case} PROPERTIES
                       LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
