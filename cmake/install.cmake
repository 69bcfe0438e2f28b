# What `cmake --install` puts in place: the tool; the POSIX store as a C library
# (libqmxhist.a, libqmxhist.so.1, qmxhist.h) with a pkg-config file and a CMake
# package (qmxhist::qmxhist); the manual pages (docs/) and the bash completion
# (completion/) install themselves. The Windows flavour, qmxhist_windows.so, is
# for the simulated machine only and is never installed.
# Every file here is found relative to the prefix, so an installed tree can be
# moved (or installed with --prefix) and still be used as it is.
include(CMakePackageConfigHelpers)

# The targets that the rules below install, and nothing else: packagers and the
# install test build this one (cmake --build ... --target qmxhist_installed)
# instead of every target of the tree.
add_custom_target(qmxhist_installed)
add_dependencies(qmxhist_installed qmxhist qmxhist_static qmxhist_posix_shared)

install(TARGETS qmxhist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qmxhist_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qmxhist_posix_shared EXPORT qmxhistTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/hist/include/qmxhist.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config: prefix found from the .pc file's own folder, so that an
# installed tree can be moved; a distribution's package, whose files never
# move, names its prefix as it is (pkg-config prints no "lib/pkgconfig/../..").
option(QMXHIST_PC_RELOCATABLE "The .pc file finds its prefix from its own folder" ON)
set(QMXHIST_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${QMXHIST_PC_DIR} OR NOT QMXHIST_PC_RELOCATABLE)
  set(QMXHIST_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH rel /${QMXHIST_PC_DIR} /)
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(QMXHIST_PC_PREFIX "\${pcfiledir}/${rel}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(QMXHIST_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(QMXHIST_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qmxhist.pc.in ${PROJECT_BINARY_DIR}/qmxhist.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qmxhist.pc DESTINATION ${QMXHIST_PC_DIR})

# CMake package: find_package(qmxhist) gives the imported target qmxhist::qmxhist.
set(QMXHIST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qmxhist)
install(EXPORT qmxhistTargets NAMESPACE qmxhist:: DESTINATION ${QMXHIST_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qmxhistConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qmxhistConfig.cmake INSTALL_DESTINATION ${QMXHIST_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qmxhistConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qmxhistConfig.cmake ${PROJECT_BINARY_DIR}/qmxhistConfigVersion.cmake
  DESTINATION ${QMXHIST_CMAKE_DIR})
