# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix, by install component (the
# Debian package that `cpack -G DEB` makes of each component in brackets):
#   runtime      [pnmfilter]
#     bin/pnmkit                                the command-line tool
#     <libdir>/pnmfilter/pnmfilter.so           the plug-in, where pnmkit and the library look for it
#     share/man/man1/pnmkit.1.gz                the manual page
#   library      [libpnmhost1]
#     <libdir>/libpnmhost.so.1, .so.1.0.0       the host library
#   development  [libpnmhost-dev]
#     <libdir>/libpnmhost.so, libpnmhost.a      the library to link, shared and static
#     include/pnmhost/pnmhost.h                 the library's API
#     include/pnmfilter/kernel.h                the kernel interface, for hosts that load the plug-in
#     <libdir>/cmake/pnmfilter/                 find_package(pnmfilter)
#     <libdir>/pkgconfig/pnmhost.pc, pnmfilter.pc
#     share/doc/libpnmhost-dev/examples/        tests/consumer
#   python       [python3-pnmfilter]            what python/ installs, when it installs anything
# <libdir> is GNUInstallDirs' CMAKE_INSTALL_LIBDIR: lib/<triplet> under /usr
# on Debian, lib elsewhere. Each package also gets share/doc/<package>/
# copyright and changelog.Debian.gz.
include(CMakePackageConfigHelpers)

set(PNMFILTER_DEBIAN_REVISION 1)
set(PNMFILTER_DEBIAN_VERSION ${PROJECT_VERSION}-${PNMFILTER_DEBIAN_REVISION})
set(PNMFILTER_PACKAGE_CONTACT "pnmfilter maintainers <maintainers@pnmfilter.example.org>" CACHE STRING
  "Maintainer field of the Debian packages: NAME <ADDRESS>")
set(PNMFILTER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pnmfilter)
set(PNMFILTER_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The package of each component, also the name of its directory under share/doc.
set(PNMFILTER_PACKAGE_runtime pnmfilter)
set(PNMFILTER_PACKAGE_library libpnmhost${PROJECT_VERSION_MAJOR})
set(PNMFILTER_PACKAGE_development libpnmhost-dev)
set(PNMFILTER_PACKAGE_python python3-pnmfilter)

# ---------------------------------------------------------------- the files

install(TARGETS pnmfilter EXPORT pnmfilterTargets
  LIBRARY DESTINATION ${PNMFILTER_INSTALL_MODULEDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/kernel/kernel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pnmfilter
  COMPONENT development)
install(TARGETS pnmfilter_kernel EXPORT pnmfilterTargets)
set_target_properties(pnmfilter_kernel PROPERTIES EXPORT_NAME kernel)
set_target_properties(pnmfilter PROPERTIES EXPORT_NAME module)

if(TARGET pnmhost_shared)
  install(TARGETS pnmhost_shared EXPORT pnmfilterTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
  install(TARGETS pnmhost_static EXPORT pnmfilterTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(TARGETS pnmhost_api EXPORT pnmfilterTargets)
  install(FILES ${PROJECT_SOURCE_DIR}/include/pnmhost/pnmhost.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pnmhost
    COMPONENT development)
  set_target_properties(pnmhost_shared PROPERTIES EXPORT_NAME host)
  set_target_properties(pnmhost_static PROPERTIES EXPORT_NAME host_static)
  set_target_properties(pnmhost_api PROPERTIES EXPORT_NAME host_api)
endif()

if(TARGET pnmkit)
  install(TARGETS pnmkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  set_target_properties(pnmkit PROPERTIES INSTALL_RPATH "${PNMFILTER_INSTALL_PROGRAM_RPATH}")
  # The manual page, compressed as distributions install them (gzip -n: no
  # name or time stamp inside, so that the bytes are the same on each build).
  # The page that help2man made from the help texts (host/CMakeLists.txt).
  get_target_property(PNMKIT_MANUAL_PAGE_SOURCE pnmkit MANUAL_PAGE)
  set(manual_page ${PROJECT_BINARY_DIR}/package/pnmkit.1.gz)
  add_custom_command(OUTPUT ${manual_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PNMKIT_MANUAL_PAGE_SOURCE} ${manual_page}
    DEPENDS ${PNMKIT_MANUAL_PAGE_SOURCE} VERBATIM)
  add_custom_target(pnmkit_manual_page ALL DEPENDS ${manual_page})
  add_dependencies(pnmkit_manual_page pnmkit_manual)
  install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/tests/consumer/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PNMFILTER_PACKAGE_development}/examples
  COMPONENT development)

# ---------------------------------------------------------------- find_package(pnmfilter)

# The targets as pnmfilter::kernel, ::module, ::host, ::host_static, with
# paths relative to wherever the package lies, so that an installed tree can
# move.
install(EXPORT pnmfilterTargets NAMESPACE pnmfilter:: DESTINATION ${PNMFILTER_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pnmfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pnmfilterConfig.cmake
  INSTALL_DESTINATION ${PNMFILTER_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR PNMFILTER_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pnmfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pnmfilterConfig.cmake ${PROJECT_BINARY_DIR}/pnmfilterConfigVersion.cmake
  DESTINATION ${PNMFILTER_INSTALL_CMAKEDIR} COMPONENT development)

# ---------------------------------------------------------------- pkg-config

# Installed under /usr, the files name their directories as they are, so
# that pkg-config leaves out the system's own (-I/usr/include). Elsewhere
# they find their prefix from their own place (${pcfiledir}), so that the
# tree may move.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(PNMFILTER_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${PNMFILTER_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(PNMFILTER_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(dir CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR PNMFILTER_INSTALL_MODULEDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(PNMFILTER_PC_${dir} "${${dir}}")
  else()
    set(PNMFILTER_PC_${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/pnmfilter.pc.in ${PROJECT_BINARY_DIR}/pnmfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pnmfilter.pc DESTINATION ${PNMFILTER_INSTALL_PKGCONFIGDIR} COMPONENT development)
if(TARGET pnmhost_shared)
  # pkg-config --static: what libpnmhost.a needs, and the export of krn*
  # from the program, where the module finds them.
  # (named one by one: pkg-config would escape the * of a pattern).
  set(exports)
  foreach(operation Open Close Read Write Seek Alloc Free PutPalette GetPalette)
    string(APPEND exports ",--export-dynamic-symbol=krn${operation}")
  endforeach()
  set(PNMHOST_PC_LIBS_PRIVATE "-l${CMAKE_DL_LIBS} -Wl${exports}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pnmhost.pc.in ${PROJECT_BINARY_DIR}/pnmhost.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pnmhost.pc DESTINATION ${PNMFILTER_INSTALL_PKGCONFIGDIR} COMPONENT development)
endif()

# ---------------------------------------------------------------- the Debian packages

# Only for this project at the top level: an including project packages
# for itself.
if(NOT PNMFILTER_TOP_LEVEL)
  return()
endif()

# The time of the changelog entry: SOURCE_DATE_EPOCH when set, so that
# rebuilt packages are the same bytes.
string(TIMESTAMP PNMFILTER_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debian ${PROJECT_BINARY_DIR}/package/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${debian}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/shlibs.in ${debian}/shlibs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${debian}/triggers COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides ${debian}/lintian-overrides COPYONLY)
add_custom_command(OUTPUT ${debian}/changelog.Debian.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${debian}/changelog ${debian}/changelog.Debian.gz
  DEPENDS ${debian}/changelog VERBATIM)
add_custom_target(pnmfilter_debian_changelog ALL DEPENDS ${debian}/changelog.Debian.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pnmfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PNMFILTER_PACKAGE_CONTACT}")
# Each package's description below begins with its own summary line; CPack
# prepends the project's summary unless it is CPack's own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PNMFILTER_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE pnmfilter)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libpnmhost.so.1 in the build; the dependency on its
# package is written below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# After the files are staged: what dh_strip does beyond CPack's strip, and
# the library package's dependencies (see the script).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_staging.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/package_settings.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "# Written by cmake/install.cmake: checked when cpack runs.\n"
  "if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")\n"
  "  message(FATAL_ERROR \"The Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr \"\n"
  "    \"(for the multiarch library directory); this one has ${CMAKE_INSTALL_PREFIX}\")\n"
  "endif()\n"
  "set(CPACK_STRIP_PROGRAM \"${CMAKE_STRIP}\")\n")

set(version "${PNMFILTER_DEBIAN_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PNMFILTER_PACKAGE_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${PNMFILTER_PACKAGE_library} (= ${version})")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [[
PNM image filter module and the pnmkit command-line tool
pnmfilter reads and writes PBM, PGM and PPM images (P1 to P6, samples of
8 bits) as a plug-in of an imaging kernel.
.
This package holds the plug-in and pnmkit, which inspects, converts and
checks PNM files through it, one at a time or in batches.]])

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${PNMFILTER_PACKAGE_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_RECOMMENDS "${PNMFILTER_PACKAGE_runtime} (= ${version})")
# ldconfig runs by the trigger, not from maintainer scripts; CPack writes
# such scripts for a package whose shared objects it inspects for
# dpkg-shlibdeps, so package_staging.cmake finds this one's dependencies.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${debian}/shlibs ${debian}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [[
PNM image filter host library (shared library)
libpnmhost reads and writes PBM, PGM and PPM images in-process through the
pnmfilter plug-in, over a stand-in imaging kernel of its own: information,
loading, saving, conversion and batches, with limits, progress and
cancellation.
.
This package holds the shared library. The plug-in is in pnmfilter.]])

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${PNMFILTER_PACKAGE_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${PNMFILTER_PACKAGE_library} (= ${version}), ${PNMFILTER_PACKAGE_runtime} (= ${version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [[
PNM image filter host library (development files)
libpnmhost reads and writes PBM, PGM and PPM images in-process through the
pnmfilter plug-in, over a stand-in imaging kernel of its own.
.
This package holds the header <pnmhost/pnmhost.h>, the static library, the
CMake package (find_package(pnmfilter)), the pkg-config files pnmhost and
pnmfilter, the header of the kernel interface for hosts that load the
plug-in themselves, and an example program.]])

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${PNMFILTER_PACKAGE_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3, ${PNMFILTER_PACKAGE_library} (= ${version}), ${PNMFILTER_PACKAGE_runtime} (= ${version})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [[
PNM image filter host library (Python 3 package)
The pnmfilter package reads and writes PBM, PGM and PPM images from Python
through libpnmhost and the pnmfilter plug-in.]])

# copyright and changelog.Debian.gz of each package that has files of its
# own, and the packages: deferred to the end of the top directory, so that
# every component is known (python/ may or may not install anything).
function(pnmfilter_packages)
  get_cmake_property(components COMPONENTS)
  set(CPACK_COMPONENTS_ALL)
  foreach(component runtime library development python)
    if(component IN_LIST components)
      set(package ${PNMFILTER_PACKAGE_${component}})
      install(FILES ${debian}/copyright ${debian}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
      install(FILES ${debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${package} COMPONENT ${component})
      list(APPEND CPACK_COMPONENTS_ALL ${component})
    endif()
  endforeach()
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL pnmfilter_packages)
