# Helpers that declare the targets of a folder. Every folder uses them so
# that warnings, sanitizers, test labels and fuzz replay stay uniform.
#
#   vemo_library(name [STATIC|SHARED|MODULE|INTERFACE] SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
#   vemo_executable(name SOURCES ... [DEPS ...] [OUTPUT_NAME n] [INSTALL])
#   vemo_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
#   vemo_benchmark(name SOURCES ... [DEPS ...])
#   vemo_fuzz_target(name SOURCES ... [DEPS ...] CORPUS dir)
#
# Unit tests carry the label "unit" (run again under the sanitizers);
# tests that start processes or span deliverables say LABELS e2e. The
# target vemo_unit_tests builds every unit test with what it runs (the
# sanitizer presets build only that); see vemo_test_targets.
#
# Under ThreadSanitizer every test runs through cmake/tsan_test.sh: the
# reports of the test and of every process it starts go to a folder of its
# own, and any report fails the test that started the process.

# A build without tests (VEMO_BUILD_TESTS off, as the `programs` preset
# makes it) does not read the `tests` folders: everything in them (tests,
# their helper programs and libraries, fuzz drivers, benchmarks) is the
# tests' own, and no program, module or library of the suite links it.
# Every folder adds its tests with add_subdirectory(tests), so the rule is
# kept here once rather than in each folder. A macro, so that a folder's
# PARENT_SCOPE still reaches its parent.
macro(add_subdirectory folder)
  if(VEMO_BUILD_TESTS OR NOT "${folder}" MATCHES "(^|/)tests/?$")
    _add_subdirectory(${folder} ${ARGN})
  endif()
endmacro()

add_library(vemo_warnings INTERFACE)
target_compile_options(vemo_warnings INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers
  $<$<BOOL:${VEMO_WERROR}>:-Werror>)

add_library(vemo_sanitizers INTERFACE)
if(VEMO_SANITIZE)
  target_compile_options(vemo_sanitizers INTERFACE
    -fsanitize=${VEMO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(vemo_sanitizers INTERFACE -fsanitize=${VEMO_SANITIZE})
  # UBSan's object-size check adds nothing beside AddressSanitizer, which
  # checks every access against its object, and clang 14 with it and
  # pointer-overflow together miscompiles a range comparison at -O1 (the
  # streaming hello's target text read as different).
  if(VEMO_SANITIZE MATCHES "address" AND VEMO_SANITIZE MATCHES "undefined")
    target_compile_options(vemo_sanitizers INTERFACE -fno-sanitize=object-size)
  endif()
endif()

function(_vemo_common target)
  set_property(GLOBAL APPEND PROPERTY VEMO_TARGETS ${target})
  target_link_libraries(${target} PRIVATE vemo_warnings vemo_sanitizers)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}>)
endfunction()

function(vemo_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;MODULE;OBJECT;INTERFACE" "" "SOURCES;ALONE;DEPS;PUBLIC_DEPS" ${ARGN})
  # A header-only library: its folder is linked like any other, so the
  # layering check sees who uses it.
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    set_property(GLOBAL APPEND PROPERTY VEMO_TARGETS ${name})
    target_include_directories(${name} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}>)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  set(kind STATIC)
  foreach(k SHARED MODULE OBJECT)
    if(ARG_${k})
      set(kind ${k})
    endif()
  endforeach()
  add_library(${name} ${kind} ${ARG_SOURCES} ${ARG_ALONE})
  _vemo_common(${name})
  # VEMO_UNITY_PRODUCT (CI's builds): the sources compile eight at a time,
  # each batch parsing the headers they share once, in about half the time.
  # ALONE: sources that cannot share a unit with their neighbours compile on
  # their own: the simulated phone's command tables (each a second reading
  # of the wire, with its own file-local names) and the serial device, whose
  # kernel termios2 header clashes with <termios.h>.
  if(VEMO_UNITY_PRODUCT)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(ARG_ALONE)
      set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} PUBLIC ${ARG_PUBLIC_DEPS})
  # Every shared object carries the build's version record (the section
  # ".vemo.version"), whether or not its code reads it: the record's
  # archive is taken whole (a plain link of it elsewhere is not refused).
  if(kind STREQUAL "SHARED" OR kind STREQUAL "MODULE")
    target_link_options(${name} PRIVATE
      "LINKER:--whole-archive" "$<TARGET_FILE:vemo_version>" "LINKER:--no-whole-archive")
    add_dependencies(${name} vemo_version)
  endif()
endfunction()

function(vemo_executable name)
  cmake_parse_arguments(ARG "INSTALL" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _vemo_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  # The suite's programs (not test helpers) go to the prefix's bin folder
  # and find the shared libraries of the suite in its lib folder.
  if(ARG_INSTALL)
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# The tests that run under ThreadSanitizer: section [tsan] of
# cmake/tsan_tests.txt (the test thread_tests_check keeps the list whole).
# They carry the label "tsan".
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/tsan_tests.txt _vemo_tsan_lines)
set(VEMO_TSAN_TESTS "")
set(_vemo_section "")
foreach(line IN LISTS _vemo_tsan_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line MATCHES "^\\[(.+)\\]$")
    set(_vemo_section ${CMAKE_MATCH_1})
  elseif(line AND _vemo_section STREQUAL "tsan")
    list(APPEND VEMO_TSAN_TESTS ${line})
  endif()
endforeach()

# Adds the CTest entry `name` with `labels` (and "tsan" when the list names
# it) running `command...`; `target`, the executable to build for it ("":
# nothing to build), is noted under each label for vemo_test_targets.
function(_vemo_add_test name target labels)
  if(VEMO_SANITIZE MATCHES "thread")
    add_test(NAME ${name} COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/cmake/tsan_test.sh
      ${PROJECT_BINARY_DIR}/tsan-reports/${name} ${PROJECT_SOURCE_DIR}/cmake/tsan.supp ${ARGN})
  else()
    add_test(NAME ${name} COMMAND ${ARGN})
  endif()
  if(name IN_LIST VEMO_TSAN_TESTS)
    list(APPEND labels tsan)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  if(target)
    foreach(label IN LISTS labels)
      set_property(GLOBAL APPEND PROPERTY VEMO_TEST_TARGETS_${label} ${target})
    endforeach()
  endif()
endfunction()

function(vemo_test name)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;TSAN_CASES" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # ThreadSanitizer runs a process-starting test several times slower (the
  # download test takes about 500 of its 600 s on 8 busy cores): its bound
  # grows with it.
  if(VEMO_SANITIZE MATCHES "thread")
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 2")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  _vemo_common(${name})
  # A test of several sources compiles them as one: each would parse
  # Google Test and its fixtures' headers again, most of a test's compile
  # time (half the time of those tests, docs/benchmarks.md).
  set(cpp_sources ${ARG_SOURCES})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH cpp_sources cpp_count)
  if(VEMO_UNITY_TESTS AND cpp_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  # A test's own sources need no full optimisation nor full debug records
  # (line tables keep file and line in reports): -O1 -g1 builds them in
  # 70 % of the time -O2 -g takes, and under the sanitizers -O0 in half
  # (ASan+UBSan) to 80 % (TSan) of -O1's, which counts on a 2-core CI. The
  # code under test keeps the build's own flags.
  if(VEMO_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 $<$<BOOL:${VEMO_DEBUG_INFO}>:-g1>>)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  # One CTest entry per executable: the suites are small and fast, and
  # discovering every case would start each binary again at build time.
  # TSAN_CASES: a Google Test filter on the cases ThreadSanitizer runs,
  # where the others repeat their threads on other data (the test's
  # CMakeLists says which); the normal build runs them all.
  set(case_filter "")
  if(ARG_TSAN_CASES AND VEMO_SANITIZE MATCHES "thread")
    set(case_filter "--gtest_filter=${ARG_TSAN_CASES}")
  endif()
  _vemo_add_test(${name} ${name} "${ARG_LABELS}" $<TARGET_FILE:${name}> --gtest_brief=1 ${case_filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VEMO_TEST_PYTHON=${Python3_EXECUTABLE};VEMO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# A target only benchmarks use (a benchmark, its support library, its
# baseline program) is left out of `all` when VEMO_BENCHMARKS_IN_ALL is off.
function(vemo_benchmark_only name)
  if(NOT VEMO_BENCHMARKS_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

function(vemo_benchmark name)
  if(NOT VEMO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _vemo_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  vemo_benchmark_only(${name})
endfunction()

# A fuzz target defines LLVMFuzzerTestOneInput. A build with tests gets a
# replay program that feeds the corpus through it under CTest (it is a test:
# a build of the programs alone makes none); with VEMO_FUZZ on a clang build
# the libFuzzer binary is built as well. That build instruments every
# library for coverage (see the top-level CMakeLists.txt), so the fuzzer
# sees the code under test and not only the target's own file.
function(vemo_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(VEMO_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    _vemo_common(${name}_replay)
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
    if(ARG_CORPUS)
      _vemo_add_test(${name}_corpus ${name}_replay "unit;fuzz" $<TARGET_FILE:${name}_replay>
        ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
      set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
    endif()
  endif()
  if(VEMO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES})
    _vemo_common(${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()

# Interface definitions (tools/idl/vemo_idl.py, run on Debian's python3).
#
#   vemo_idl_library(target IDL a.idl ... [BUILTIN])
#     Generates for each file, beside its place in the build tree, the
#     header <stem>.h (include it as "<folder>/<stem>.h"), <stem>_marshal.h
#     and the proxies and stubs <stem>_marshal.cpp; `target` is an
#     interface library that carries the headers and their generation.
#     BUILTIN: the declarations exist in hand-written headers (the standard
#     set); only cpp_quote lines reach its header.
#
#   vemo_proxy_stub_module(name IDL a.idl ... DEPS idl-targets...)
#     One proxy/stub module: `name` (a shared object loaded by the remote
#     call layer, registered with vemo-regsvr) and `name`_marshal, the same
#     code as a static library for programs that register it themselves.
#     The files must have been generated by vemo_idl_library in this folder.
set(VEMO_IDL_GENERATOR ${PROJECT_SOURCE_DIR}/tools/idl/vemo_idl.py)
set(VEMO_IDL_STANDARD ${PROJECT_SOURCE_DIR}/com/rpc/standard.idl)
file(GLOB VEMO_IDL_GENERATOR_SOURCES ${PROJECT_SOURCE_DIR}/tools/idl/*.py)

function(_vemo_idl_outputs idl out_base)
  get_filename_component(absolute ${idl} ABSOLUTE)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
  string(REGEX REPLACE "\\.idl$" "" base ${relative})
  set(${out_base} ${PROJECT_BINARY_DIR}/${base} PARENT_SCOPE)
endfunction()

function(vemo_idl_library target)
  cmake_parse_arguments(ARG "BUILTIN" "" "IDL" ${ARGN})
  set(outputs)
  foreach(idl IN LISTS ARG_IDL)
    get_filename_component(absolute ${idl} ABSOLUTE)
    _vemo_idl_outputs(${idl} base)
    set(builtin)
    if(ARG_BUILTIN)
      set(builtin --builtin)
    endif()
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${absolute})
    add_custom_command(
      OUTPUT ${base}.h ${base}_marshal.h ${base}_marshal.cpp
      COMMAND ${Python3_EXECUTABLE} ${VEMO_IDL_GENERATOR}
        --source-root ${PROJECT_SOURCE_DIR} --output-dir ${PROJECT_BINARY_DIR}
        --standard ${VEMO_IDL_STANDARD} --import-dir ${PROJECT_SOURCE_DIR}/interfaces
        --depfile ${base}.d ${builtin} ${absolute}
      DEPENDS ${absolute} ${VEMO_IDL_GENERATOR_SOURCES}
      DEPFILE ${base}.d
      COMMENT "Generating C++ from ${shown}"
      VERBATIM)
    list(APPEND outputs ${base}.h ${base}_marshal.h ${base}_marshal.cpp)
  endforeach()
  add_custom_target(${target}_generated DEPENDS ${outputs})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}>)
  add_dependencies(${target} ${target}_generated)
  # The layering check sees the generator's folder as one this folder uses.
  set_property(GLOBAL APPEND PROPERTY VEMO_TARGETS ${target})
  set_property(TARGET ${target} PROPERTY VEMO_TOOLS tools/idl)
endfunction()

function(vemo_proxy_stub_module name)
  cmake_parse_arguments(ARG "" "" "IDL;DEPS" ${ARGN})
  set(sources)
  set(absolutes)
  foreach(idl IN LISTS ARG_IDL)
    get_filename_component(absolute ${idl} ABSOLUTE)
    _vemo_idl_outputs(${idl} base)
    list(APPEND sources ${base}_marshal.cpp)
    list(APPEND absolutes ${absolute})
  endforeach()
  vemo_library(${name}_marshal SOURCES ${sources} DEPS vemo_com PUBLIC_DEPS vemo_com_rpc ${ARG_DEPS})
  set(entry ${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp)
  add_custom_command(
    OUTPUT ${entry}
    COMMAND ${Python3_EXECUTABLE} ${VEMO_IDL_GENERATOR}
      --source-root ${PROJECT_SOURCE_DIR} --standard ${VEMO_IDL_STANDARD}
      --import-dir ${PROJECT_SOURCE_DIR}/interfaces
      --module ${name} --module-source ${entry} ${absolutes}
    DEPENDS ${absolutes} ${VEMO_IDL_GENERATOR_SOURCES}
    COMMENT "Generating the entry points of ${name}"
    VERBATIM)
  vemo_library(${name} MODULE SOURCES ${entry} DEPS ${name}_marshal vemo_com)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A module the phone server loads by class id goes to the prefix's module
# folder (<libdir>/vemo), where vemo-register finds it, and finds the
# suite's shared libraries one folder up.
#   vemo_install_module(target)
function(vemo_install_module name)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vemo)
endfunction()

# A Python unittest script run by CTest on Debian's python3.
#   vemo_python_test(name SCRIPT path [LABELS ...])
function(vemo_python_test name)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SCRIPT" "LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  _vemo_add_test(${name} "" "${ARG_LABELS}" ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()

# vemo_unit_tests: every unit test executable and fuzz replay program;
# vemo_tsan_tests: every test ThreadSanitizer runs; each with what it
# depends on (the programs it starts included, through its
# add_dependencies). Call once, after every folder was added.
function(vemo_test_targets)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  foreach(label unit tsan)
    get_property(targets GLOBAL PROPERTY VEMO_TEST_TARGETS_${label})
    add_custom_target(vemo_${label}_tests)
    if(targets)
      add_dependencies(vemo_${label}_tests ${targets})
    endif()
  endforeach()
endfunction()

# Layers point one way: a target may include headers of another source
# folder only when it links a library of that folder (directly, or through
# what its links pass on publicly). The configure step writes every target
# with its folder, sources and links; the test "layering_check" follows the
# #include lines of each target's sources through the source tree's headers
# (cmake/check_layering.py). The same test refuses a program that would hold
# two copies of process state: a library with the target property
# VEMO_PROCESS_STATE may be linked statically into one image (the program,
# a shared library it loads, or a module) of a program at most. It also
# holds the layers' direction: the table of folders each folder may use
# (links, build tools in VEMO_TOOLS, #includes), and each README's
# "Uses: ... Used by: ..." line (see the script).
# Call once, after every folder was added.
function(vemo_check_layering)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VEMO_TARGETS)
  set(manifest "")
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TYPE)
    get_target_property(folder ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    foreach(property SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(NOT value)
        set(value "")
      endif()
      set(${property} "${value}")
    endforeach()
    get_target_property(state ${target} VEMO_PROCESS_STATE)
    if(state)
      set(state process-state)
    else()
      set(state "")
    endif()
    get_target_property(tools ${target} VEMO_TOOLS)
    if(NOT tools)
      set(tools "")
    endif()
    string(APPEND manifest "${target}\t${kind}\t${folder}\t${SOURCES}\t${LINK_LIBRARIES}\t${INTERFACE_LINK_LIBRARIES}\t${state}\t${tools}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layering_targets.txt "${manifest}")
  # The READMEs and the table's unused edges describe the whole build: a
  # configuration that leaves the benchmarks or the Qt views out, or adds
  # the fuzz drivers, checks the layers' direction only.
  set(readmes "")
  if(NOT VEMO_BUILD_BENCHMARKS OR VEMO_FUZZ OR NOT TARGET vemo_ui_qt)
    set(readmes --no-readmes)
  endif()
  add_test(NAME layering_check
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layering.py
      ${PROJECT_BINARY_DIR}/layering_targets.txt ${PROJECT_SOURCE_DIR} ${readmes})
  add_test(NAME layering_check_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layering_test.py)
  # Every test whose sources start a thread or a process is in the
  # ThreadSanitizer list, or says there why not (cmake/check_thread_tests.py).
  add_test(NAME thread_tests_check
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_thread_tests.py
      ${PROJECT_BINARY_DIR}/layering_targets.txt ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/cmake/tsan_tests.txt --ctest ${CMAKE_CTEST_COMMAND})
  add_test(NAME thread_tests_check_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_thread_tests_test.py)
  set_tests_properties(layering_check layering_check_test thread_tests_check thread_tests_check_test
    PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
