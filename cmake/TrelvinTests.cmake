# One test executable per *_test.cpp file, named after its folder beneath
# the tests folder and its file (core/tests/db/runner_test.cpp becomes
# core_db_runner_test); each GoogleTest case becomes its own ctest entry so
# that `ctest -j` spreads them over the cores.
# Programs whose tests crowd the bridge on purpose (hundreds of clients at
# once) run alone, so that the other tests' load does not decide them. So do
# the menu-bar item's: twice under the whole suite's load a new item never
# reached the watcher within 30 s (not seen alone or six at once; cause not
# found yet).
set(TRELVIN_ALONE_TESTS app_bridge_bridge_sdk_test desktop_commands_tool_bridge_test
    desktop_windows_menubar_test)

function(trelvin_add_tests prefix dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  set(targets)
  foreach(src ${test_sources})
    file(RELATIVE_PATH rel ${dir} ${src})
    string(REGEX REPLACE "\\.cpp$" "" rel ${rel})
    string(REPLACE "/" "_" name ${rel})
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} trelvin_testing GTest::gmock GTest::gtest_main)
    target_precompile_headers(${target} REUSE_FROM trelvin_test_pch)
    # Agents' programs start through it, beside the test programs.
    if(TARGET trelvin-confine)
      add_dependencies(${target} trelvin-confine)
    endif()
    set(alone)
    if(target IN_LIST TRELVIN_ALONE_TESTS)
      set(alone RUN_SERIAL TRUE)
    endif()
    # Listing an instrumented program that links the web view can take
    # several seconds when the page cache no longer holds it: the default
    # 5 s limit failed whole sanitizer runs.
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS program
                 ENVIRONMENT "TRELVIN_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
                 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                 ${alone})
    list(APPEND targets ${target})
  endforeach()
  set(${prefix}_test_targets ${targets} PARENT_SCOPE)
endfunction()
