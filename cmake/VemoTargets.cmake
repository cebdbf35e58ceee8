# Helpers that declare the targets of a folder. Every folder uses them so
# that warnings, sanitizers, test labels and fuzz replay stay uniform.
#
#   vemo_library(name [STATIC|SHARED|MODULE] SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
#   vemo_executable(name SOURCES ... [DEPS ...])
#   vemo_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
#   vemo_benchmark(name SOURCES ... [DEPS ...])
#   vemo_fuzz_target(name SOURCES ... [DEPS ...] CORPUS dir)
#
# Unit tests carry the label "unit" (run again under the sanitizers);
# tests that start processes or span deliverables say LABELS e2e.

add_library(vemo_warnings INTERFACE)
target_compile_options(vemo_warnings INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers
  $<$<BOOL:${VEMO_WERROR}>:-Werror>)

add_library(vemo_sanitizers INTERFACE)
if(VEMO_SANITIZE)
  target_compile_options(vemo_sanitizers INTERFACE
    -fsanitize=${VEMO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(vemo_sanitizers INTERFACE -fsanitize=${VEMO_SANITIZE})
endif()

function(_vemo_common target)
  target_link_libraries(${target} PRIVATE vemo_warnings vemo_sanitizers)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}>)
endfunction()

function(vemo_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;MODULE;OBJECT" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  set(kind STATIC)
  foreach(k SHARED MODULE OBJECT)
    if(ARG_${k})
      set(kind ${k})
    endif()
  endforeach()
  add_library(${name} ${kind} ${ARG_SOURCES})
  _vemo_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} PUBLIC ${ARG_PUBLIC_DEPS})
endfunction()

function(vemo_executable name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _vemo_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
endfunction()

function(vemo_test name)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  _vemo_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  # One CTest entry per executable: the suites are small and fast, and
  # discovering every case would start each binary again at build time.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VEMO_TEST_PYTHON=${Python3_EXECUTABLE};VEMO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

function(vemo_benchmark name)
  if(NOT VEMO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _vemo_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# A fuzz target defines LLVMFuzzerTestOneInput. Every build gets a replay
# program that feeds the corpus through it under CTest; with VEMO_FUZZ on a
# clang build the libFuzzer binary is built as well. That build instruments
# every library for coverage (see the top-level CMakeLists.txt), so the
# fuzzer sees the code under test and not only the target's own file.
function(vemo_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  _vemo_common(${name}_replay)
  target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
  if(VEMO_BUILD_TESTS AND ARG_CORPUS)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)
  endif()
  if(VEMO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES})
    _vemo_common(${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()
