# Writes the CTest file that runs a GoogleTest binary one suite per test (one process per suite,
# not per case: every process pays the sanitizers' start-up), named LEVEL.Suite and labelled by
# the level of the folder that holds the suite's source: sim/ is `sim`, tests/NAME/ is NAME (`e2e`
# for tests/e2e/), every other folder (the program's modules, tools/) is `unit`.
#
# cmake -DTEST_EXECUTABLE=... -DSOURCE_DIR=... -DBUILD_DIR=... -DCTEST_FILE=... -P gtest_suites.cmake
# BUILD_DIR is where the compiler ran, against which relative source paths are read.

set(listing ${CTEST_FILE}.json)
file(REMOVE ${listing})
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests --gtest_output=json:${listing}
                OUTPUT_QUIET ERROR_VARIABLE error RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0 OR NOT EXISTS ${listing})
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${result}):\n${error}")
endif()
file(READ ${listing} json)

# The level of a source file, from its folder.
function(level_of file out)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${BUILD_DIR} NORMALIZE OUTPUT_VARIABLE absolute)
  file(RELATIVE_PATH relative ${SOURCE_DIR} ${absolute})
  if(relative MATCHES "^sim/")
    set(${out} sim PARENT_SCOPE)
  elseif(relative MATCHES "^tests/([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(relative MATCHES "^\\.\\./")
    message(FATAL_ERROR "test source outside the tree: ${absolute}")
  else()
    set(${out} unit PARENT_SCOPE)
  endif()
endfunction()

set(script "# Written by gtest_suites.cmake from ${TEST_EXECUTABLE}\n")
string(JSON suite_count LENGTH "${json}" testsuites)
math(EXPR last_suite "${suite_count} - 1")
foreach(i RANGE ${last_suite})
  string(JSON suite GET "${json}" testsuites ${i} name)
  string(JSON case_count LENGTH "${json}" testsuites ${i} testsuite)
  math(EXPR last_case "${case_count} - 1")
  set(levels)
  foreach(j RANGE ${last_case})
    string(JSON file GET "${json}" testsuites ${i} testsuite ${j} file)
    level_of(${file} level)
    list(APPEND levels ${level})
  endforeach()
  list(REMOVE_DUPLICATES levels)
  list(GET levels 0 first_level)
  string(APPEND script
         "add_test([==[${first_level}.${suite}]==] [==[${TEST_EXECUTABLE}]==] "
         "[==[--gtest_filter=${suite}.*]==] --gtest_brief=1)\n"
         "set_tests_properties([==[${first_level}.${suite}]==] PROPERTIES LABELS [==[${levels}]==])\n")
endforeach()
file(WRITE ${CTEST_FILE} "${script}")
