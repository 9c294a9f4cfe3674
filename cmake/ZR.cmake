# Helpers shared by every library, test, fuzzer and benchmark of the tree.
include(GenerateExportHeader)

# Installed libraries live in a folder of their own, not on the loader's
# path: the program finds them through its RUNPATH, each library finds the
# others through $ORIGIN.
set(ZR_INSTALL_LIBDIR lib/zrgb28181)

if(ZR_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZR_BENCH)
  find_package(benchmark REQUIRED)
endif()

# zr_add_library(<name> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# A shared library with public headers in include/ and an export header
# <name>Export.h defining <NAME>_API (upper-cased name) for its interface.
function(zr_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  string(TOUPPER ${name} upper)
  generate_export_header(${name}
    BASE_NAME ${name}
    EXPORT_MACRO_NAME ${upper}_API
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/include/${name}Export.h)
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_BINARY_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
  # Every library is installed and packaged (packaging/ lists them).
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION ${ZR_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY ZR_INSTALLED_LIBRARIES ${name})
endfunction()

# zr_add_test(<name> LABEL <label> SOURCES ... [LINKS ...] [TIMEOUT s])
# One GoogleTest program, registered with CTest under the given label so
# `ctest -L <label>` runs one library's tests alone.
function(zr_add_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LINKS" ${ARGN})
  if(NOT ZR_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Helpers shared by the tests of several libraries (testing/include).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# zr_add_fuzzer(<name> SOURCES ... [LINKS ...] [CORPUS dir] [SECONDS n])
# A libFuzzer harness (ZR_FUZZ builds only). CTest runs it briefly on its
# seed corpus under the label `fuzz`, so harnesses never rot.
function(zr_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCES;LINKS" ${ARGN})
  if(NOT ZR_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT A_SECONDS)
    set(A_SECONDS 5)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(args -max_total_time=${A_SECONDS} -rss_limit_mb=2048 ${work})
  if(A_CORPUS)
    list(APPEND args ${A_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  add_test(NAME ${name}_run COMMAND ${name} ${args})
  set_tests_properties(${name} PROPERTIES LABELS fuzz FIXTURES_SETUP ${name}_dir)
  set_tests_properties(${name}_run PROPERTIES LABELS fuzz FIXTURES_REQUIRED ${name}_dir
    TIMEOUT 120)
endfunction()

# zr_add_bench(<name> SOURCES ... [LINKS ...])
# A Google Benchmark program (ZR_BENCH builds only); run on demand.
function(zr_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ZR_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} benchmark::benchmark)
endfunction()
