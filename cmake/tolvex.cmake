# The shared test data (a real yeast FASTA and spectra), kept beside the
# repository. Tests get its path in the environment variable
# TOLVEX_SHARED_DATA, benchmarks as a compile definition of that name.
set(TOLVEX_SHARED_DATA "${PROJECT_SOURCE_DIR}/../shared/data" CACHE PATH "Folder of the shared test data")

# The standard headers most sources include. Parsing them took a quarter to
# a half of a source's compile time; precompiled once per library (and once
# for all test programs), they take some three tenths off the processor
# time of the sanitized and fuzz builds. The other builds compile each
# source as it stands: with the headers precompiled, GCC 12 at -O3 inlines
# differently and its string-overflow check sees copies that cannot happen.
set(TOLVEX_COMMON_HEADERS <string> <vector>)
if(TOLVEX_SANITIZE OR TOLVEX_FUZZ)
  set(TOLVEX_COMMON_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
endif()

# tolvex_library_headers(NAME)
# In the sanitized and fuzz builds, the library's sources are compiled with
# the common headers precompiled.
function(tolvex_library_headers name)
  if(TOLVEX_SANITIZE OR TOLVEX_FUZZ)
    target_precompile_headers(${name} PRIVATE ${TOLVEX_COMMON_HEADERS})
  endif()
endfunction()

# tolvex_library(NAME DEPS...)
# One static library per source folder, built from every .cpp below that folder.
function(tolvex_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
  tolvex_library_headers(${name})
endfunction()

# tolvex_shared_library(NAME DEPS...)
# The installer's support libraries are shared: the installer stand-in and
# every action library it loads with dlopen must see one installer world
# (one session context, one metabase, one desktop), as they see one
# installer service on the system the actions were made for.
function(tolvex_shared_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
  tolvex_library_headers(${name})
endfunction()

# tolvex_build_paths(TARGET TEST_DIR)
# The folders a test or benchmark program reads from
# (tests/support/build_paths.h), compiled for that program alone: the
# sources, the build tree and TEST_DIR, the program's own test folder.
function(tolvex_build_paths target test_dir)
  add_library(${target}_paths OBJECT ${PROJECT_SOURCE_DIR}/tests/support/build_paths.cpp)
  target_include_directories(${target}_paths PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target}_paths PRIVATE
    TOLVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVEX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TOLVEX_TEST_DIR="${test_dir}")
  target_link_libraries(${target} PRIVATE ${target}_paths)
endfunction()

# tolvex_test_program(TARGET [ALONE Suite.Name...])
# How every GoogleTest program is compiled and run. A case named after ALONE
# needs a process of its own (one in which no other case ran first, or one
# beside the program's, for a case long enough to hold the end of the run):
# it runs as a ctest test of its own, TARGET.Suite.Name, and the program's
# run leaves it out.
function(tolvex_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "ALONE")
  # Every test file includes GoogleTest; its headers, precompiled, take a
  # fifth off each file's build. They are compiled once, for the first test
  # program, and the others use that (the programs share their compiler
  # options): a header of its own cost each program some 15 s.
  get_property(first GLOBAL PROPERTY TOLVEX_FIRST_TEST_PROGRAM)
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${TOLVEX_COMMON_HEADERS})
    set_property(GLOBAL PROPERTY TOLVEX_FIRST_TEST_PROGRAM ${target})
  endif()
  # The test files are large and what they run themselves is brief: in a
  # Debug build they are not optimised, whatever the code they test is built
  # with, which takes a third off their build.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  # The program's tests run as one ctest test, in one process: a sanitized
  # test program takes longer to start (0.2 to 0.6 s) than most of its tests
  # take to run, so that a process per test spent most of the suites' time
  # starting. One test alone: the program with --gtest_filter=Suite.Name.
  set(leave_out)
  if(T_ALONE)
    list(JOIN T_ALONE ":" alone)
    set(leave_out --gtest_filter=-${alone})
  endif()
  add_test(NAME ${target} COMMAND ${target} ${leave_out})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "TOLVEX_SHARED_DATA=${TOLVEX_SHARED_DATA}")
  foreach(case IN LISTS T_ALONE)
    add_test(NAME ${target}.${case}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/gtest_case_alone.sh $<TARGET_FILE:${target}> ${case} ${target}.${case})
    set_tests_properties(${target}.${case} PROPERTIES ENVIRONMENT "TOLVEX_SHARED_DATA=${TOLVEX_SHARED_DATA}")
  endforeach()
endfunction()

# tolvex_test_suite(NAME DEPS... [ALONE Suite.Name...])
# One GoogleTest program per test folder, built from every .cpp below that
# folder; ALONE as for tolvex_test_program.
function(tolvex_test_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 S "" "" "ALONE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${S_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main)
  tolvex_test_program(${name} ALONE ${S_ALONE})
  tolvex_build_paths(${name} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
