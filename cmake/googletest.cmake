# GoogleTest and GoogleMock for the tests: built from PNMFILTER_GTEST_SOURCE
# (for -m32 and Windows builds, where no installed copy fits), or the
# installed package. Either way the targets GTest::gtest, GTest::gtest_main
# and GTest::gmock, whose headers count as system headers, so that the
# project's warning flags judge only the project's code.
if(PNMFILTER_GTEST_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${PNMFILTER_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main gmock)
    get_target_property(include_dirs ${library} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${library} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${include_dirs}")
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
else()
  find_package(GTest QUIET)
  if(NOT (GTest_FOUND OR GTEST_FOUND) OR NOT TARGET GTest::gmock)
    message(FATAL_ERROR
      "The tests need GoogleTest and GoogleMock, which were not found. Install them "
      "(Debian: apt-get install libgtest-dev libgmock-dev), point CMake at them with "
      "-DGTest_DIR=DIR or -DPNMFILTER_GTEST_SOURCE=DIR (a source tree such as /usr/src/googletest), "
      "or configure with -DBUILD_TESTING=OFF to build without the tests.")
  endif()
endif()
include(GoogleTest)
