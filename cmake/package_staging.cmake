# SPDX-License-Identifier: MIT
# Run by cpack once the files of every package are staged, before the
# packages are made (CPACK_PRE_BUILD_SCRIPTS).
#
# Strip as dh_strip does, beyond CPack's own strip (which leaves .comment
# and .note and does not touch static libraries): programs and shared
# objects lose those sections too, static libraries their debug information
# (with deterministic archive headers).
#
# The library package's dependencies: CPack would run dpkg-shlibdeps for it
# only together with maintainer scripts that call ldconfig, which the
# package's trigger makes needless; so dpkg-shlibdeps runs here, and its
# result becomes CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS.

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(strip "${CPACK_STRIP_PROGRAM}")
if(NOT strip)
  set(strip strip)
endif()
set(shared_libraries)
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  execute_process(COMMAND file -b "${path}" OUTPUT_VARIABLE kind OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(kind MATCHES "^ELF .*(executable|shared object)")
    execute_process(COMMAND "${strip}" --remove-section=.comment --remove-section=.note --strip-unneeded "${path}"
      RESULT_VARIABLE failed)
    if(kind MATCHES "shared object" AND path MATCHES "/library/.*/libpnmhost\\.so\\.")
      list(APPEND shared_libraries "${path}")
    endif()
  elseif(kind MATCHES "^current ar archive")
    execute_process(COMMAND "${strip}" --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives "${path}" RESULT_VARIABLE failed)
  else()
    continue()
  endif()
  if(failed)
    message(FATAL_ERROR "strip failed on ${path}")
  endif()
endforeach()

if(shared_libraries)
  # dpkg-shlibdeps wants a debian/control in its working directory.
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "Source: pnmfilter\n\nPackage: libpnmhost\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O ${shared_libraries}
    WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE found ERROR_VARIABLE complaint RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT found MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${shared_libraries}: ${complaint}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  message(STATUS "libpnmhost package depends on ${CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS}")
endif()
