# orvane_module(NAME SOURCES a.cc b.cc DEPS other libs... TESTS x_test.cc ...
#               TEST_DEPS extra libs...)
# Declares the static library orvane_NAME (alias orvane::NAME) from the sources,
# and, when tests are on, one test executable NAME_test built from the TESTS
# sources with GoogleTest, its cases discovered into CTest under the label "unit".
function(orvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(orvane_${name} STATIC ${M_SOURCES})
  add_library(orvane::${name} ALIAS orvane_${name})
  target_include_directories(orvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orvane_${name} PUBLIC ${M_DEPS})
  if(ORVANE_TESTS AND M_TESTS)
    add_executable(${name}_test ${M_TESTS})
    set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name}_test PRIVATE orvane_${name} orvane::testutil ${M_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# orvane_program(NAME SOURCES ... DEPS ...): an executable built into <build>/bin.
function(orvane_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
endfunction()

# orvane_integration_test(NAME SOURCES ... DEPS ...): a GoogleTest executable
# that runs the real programs of <build>/bin (devserver, publish, ...); its cases
# are labelled "integration" and run by scripts/test on the release build.
# ORVANE_BIN_DIR tells the tests where the programs are.
function(orvane_integration_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ORVANE_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE orvane::testutil ${T_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS integration
                       ENVIRONMENT "ORVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin" DISCOVERY_TIMEOUT 60)
endfunction()
