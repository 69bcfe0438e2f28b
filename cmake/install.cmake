# Installation of the tool, its man page's companions (header, libraries) and
# a pkg-config file. Included from tool/, once the history library exists.
install(TARGETS qmxhist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(lib qmxhist_static qmxhist_shared)
  if(TARGET ${lib})
    install(TARGETS ${lib}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/hist/include/qmxhist.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/qmxhist.pc.in
  ${PROJECT_BINARY_DIR}/qmxhist.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qmxhist.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
