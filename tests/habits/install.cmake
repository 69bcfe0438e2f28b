# Installs qmxhist into a temporary prefix from a plain (unsanitised) build of
# this source tree, then builds the C example against it three ways:
# pkg-config --static, pkg-config, and find_package(qmxhist).
add_test(NAME install_consumers
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install/run.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} "${CMAKE_CXX_COMPILER_LAUNCHER}")
set_tests_properties(install_consumers PROPERTIES LABELS "install" TIMEOUT 600)

# Builds the Debian packages from a copy of this source tree, runs lintian on
# them, and builds the C example against the unpacked library and -dev
# packages (no system install).
add_test(NAME debian_packages
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install/packages.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(debian_packages PROPERTIES LABELS "packages" TIMEOUT 900)
