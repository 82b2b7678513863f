# One test executable per *_test.cpp file; each GoogleTest case becomes its
# own ctest entry so that `ctest -j` spreads them over the cores.
function(trelvin_add_tests prefix dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} trelvin_testing GTest::gmock GTest::gtest_main)
    target_precompile_headers(${target} REUSE_FROM trelvin_test_pch)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TRELVIN_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
                 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
endfunction()
