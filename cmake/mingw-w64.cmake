# Cross build for Windows with Debian's mingw-w64 compilers. Included by the
# per-architecture toolchain files, which set PNMFILTER_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
#
# The -posix compilers are the ones whose C++ runtime has threads. The runtime
# itself (libgcc, libstdc++, winpthread) is linked statically by the project's
# Windows branch, so the built DLLs and executables import only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${PNMFILTER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PNMFILTER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PNMFILTER_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${PNMFILTER_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${PNMFILTER_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${PNMFILTER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows test executables under wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
