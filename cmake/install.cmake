# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same files:
#   bin/pnmkit                               the command-line tool
#   lib/pnmfilter/pnmfilter.so               the plug-in, where pnmkit looks for it
#   include/pnmfilter/kernel.h               the kernel interface, for hosts that load it
#   <libdir>/cmake/pnmfilter/                find_package(pnmfilter)
#   <libdir>/pkgconfig/pnmfilter.pc          pkg-config pnmfilter
#   share/man/man1/pnmkit.1                  the manual page
include(CMakePackageConfigHelpers)

install(TARGETS pnmfilter LIBRARY DESTINATION ${PNMFILTER_INSTALL_MODULEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/kernel/kernel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pnmfilter)
if(TARGET pnmkit)
  install(TARGETS pnmkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES $<TARGET_PROPERTY:pnmkit,MANUAL_PAGE> DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The CMake package: pnmfilter::kernel (the header) and pnmfilter::module
# (the plug-in's file, for $<TARGET_FILE:...>), with paths relative to
# wherever the package lies, so that an installed tree can move.
set(PNMFILTER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pnmfilter)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pnmfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pnmfilterConfig.cmake
  INSTALL_DESTINATION ${PNMFILTER_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR PNMFILTER_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pnmfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pnmfilterConfig.cmake ${PROJECT_BINARY_DIR}/pnmfilterConfigVersion.cmake
  DESTINATION ${PNMFILTER_INSTALL_CMAKEDIR})

# The pkg-config file, with its prefix found from its own place (${pcfiledir}).
set(PNMFILTER_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH PNMFILTER_PC_PREFIX /prefix/${PNMFILTER_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" PNMFILTER_PC_PREFIX "${PNMFILTER_PC_PREFIX}")
foreach(dir CMAKE_INSTALL_INCLUDEDIR PNMFILTER_INSTALL_MODULEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(PNMFILTER_PC_${dir} "${${dir}}")
  else()
    set(PNMFILTER_PC_${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/pnmfilter.pc.in ${PROJECT_BINARY_DIR}/pnmfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pnmfilter.pc DESTINATION ${PNMFILTER_INSTALL_PKGCONFIGDIR})

# The Debian package: the same files under /usr; dependencies from the
# libraries that the binaries link (dpkg-shlibdeps, from dpkg-dev). Only for
# this project at the top level: an including project packages for itself.
if(NOT PNMFILTER_TOP_LEVEL)
  return()
endif()
set(PNMFILTER_PACKAGE_CONTACT "pnmfilter maintainers <pnmfilter@invalid>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pnmfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PNM image filter module and the pnmkit command-line tool")
set(CPACK_PACKAGE_DESCRIPTION
  "pnmfilter reads and writes PBM, PGM and PPM images (P1 to P6) as a plug-in of an imaging\n"
  "kernel. The package holds the module, the header of its kernel interface for hosts\n"
  "that load it, and pnmkit, which inspects and converts PNM files through the module.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${PNMFILTER_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
