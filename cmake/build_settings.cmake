# SPDX-License-Identifier: MIT
# Settings that every target of the project shares: warning flags, where
# outputs go, and the install layout.

# Warnings of every target the project compiles: the module, the host, the
# tests, the benchmarks and the fuzz targets alike.
set(PNMFILTER_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wno-sign-conversion)
# g++ 12 warns -Wrestrict inside libstdc++'s own inlined code for
# `"literal" + std::string` at -O2 and above (GCC bug 105329): a false
# positive about library internals, not about this project's code, which no
# change of ours can silence. Off for that compiler only; every other compiler
# keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PNMFILTER_WARNINGS -Wno-restrict)
endif()
if(PNMFILTER_WERROR)
  list(APPEND PNMFILTER_WARNINGS -Werror)
endif()

function(pnmfilter_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${PNMFILTER_WARNINGS})
  endforeach()
endfunction()

# Outputs that must lie together (pnmkit finds the plug-in beside itself, the
# Windows tests find both DLLs beside them): the top build directory when
# this project is the top level, otherwise this project's own build
# directory, unless the including project chose an output directory itself.
function(pnmfilter_output_directory kind)
  if(PNMFILTER_TOP_LEVEL OR NOT CMAKE_${kind}_OUTPUT_DIRECTORY)
    set_target_properties(${ARGN} PROPERTIES ${kind}_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  endif()
endfunction()

# The install layout (GNUInstallDirs: under /usr on Debian the library
# directory is the multiarch one, lib/x86_64-linux-gnu). The plug-in goes
# into a private directory under it, so that pnmkit finds it at one fixed
# place relative to its own (PNMKIT_INSTALLED_MODULE) and the library beside
# its own file.
include(GNUInstallDirs)
set(PNMFILTER_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/pnmfilter CACHE STRING
  "Directory of the installed filter module, relative to the install prefix")
set(PNMFILTER_MODULE_FILE_NAME pnmfilter${CMAKE_SHARED_LIBRARY_SUFFIX})
if(IS_ABSOLUTE "${PNMFILTER_INSTALL_MODULEDIR}")
  set(PNMFILTER_INSTALL_FULL_MODULEDIR "${PNMFILTER_INSTALL_MODULEDIR}")
else()
  set(PNMFILTER_INSTALL_FULL_MODULEDIR "${CMAKE_INSTALL_PREFIX}/${PNMFILTER_INSTALL_MODULEDIR}")
endif()
file(RELATIVE_PATH PNMKIT_INSTALLED_MODULE "${CMAKE_INSTALL_FULL_BINDIR}"
  "${PNMFILTER_INSTALL_FULL_MODULEDIR}/${PNMFILTER_MODULE_FILE_NAME}")

# Installed programs find libpnmhost.so.1 through a path relative to their
# own place ($ORIGIN), so that an installed tree may move; where the library
# directory is one the system searches anyway (/usr/lib/<triplet>), they
# carry no search path at all, as distributions want.
if(NOT WIN32)
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" PNMFILTER_LIBDIR_IMPLICIT)
  if(PNMFILTER_LIBDIR_IMPLICIT LESS 0)
    file(RELATIVE_PATH PNMFILTER_BIN_TO_LIB "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(PNMFILTER_INSTALL_PROGRAM_RPATH "$ORIGIN/${PNMFILTER_BIN_TO_LIB}")
  endif()
endif()
