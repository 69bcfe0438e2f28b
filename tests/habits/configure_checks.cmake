# A configure on a machine without the system packages stops at once and names
# the Debian packages to install.
add_test(NAME configure_names_missing_packages
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/configure_checks.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
