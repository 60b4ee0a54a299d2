# Tests of the stand-in kernel and of pnmkit, on real files in temporary
# folders. Included by host/CMakeLists.txt at the end of the top level, once
# GoogleTest is set up; paths are relative to this file.
file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(pnmhost_tests ${HOST_TEST_SOURCES})
set_target_properties(pnmhost_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host/tests)
target_link_libraries(pnmhost_tests PRIVATE pnmhost GTest::gtest_main GTest::gmock)
target_compile_definitions(pnmhost_tests PRIVATE
  PNMFILTER_PLUGIN_PATH="$<TARGET_FILE:pnmfilter>"
  PNMKIT_PATH="$<TARGET_FILE:pnmkit>")
target_link_options(pnmhost_tests PRIVATE "-Wl,--export-dynamic-symbol=krn*")
add_dependencies(pnmhost_tests pnmfilter pnmkit)
gtest_discover_tests(pnmhost_tests DISCOVERY_TIMEOUT 60)

# Filter modules for the loader's tests: one complete, one lacking fltSave.
add_library(fake_filter MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_filter/fake_filter.cpp)
add_library(fake_filter_without_save MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_filter/fake_filter.cpp)
target_compile_definitions(fake_filter_without_save PRIVATE WITHOUT_SAVE)
foreach(fake fake_filter fake_filter_without_save)
  set_target_properties(${fake} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host/tests)
endforeach()
target_compile_definitions(pnmhost_tests PRIVATE
  FAKE_FILTER_PATH="$<TARGET_FILE:fake_filter>"
  FAKE_FILTER_WITHOUT_SAVE_PATH="$<TARGET_FILE:fake_filter_without_save>")
add_dependencies(pnmhost_tests fake_filter fake_filter_without_save)
