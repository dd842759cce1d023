# Helpers that every folder's CMakeLists.txt uses.
#
#   vek_component(NAME [DEPS target...] [SYSTEM_LIBS lib...])
#     A static library vek_NAME from the *.cpp / *.c files of the calling folder.
#     Sources include each other as "framework/quor_error.h", "spl/base/...".
#   vek_test(NAME LIBS target... [SOURCES file...] [LABELS label...])
#     A GoogleTest executable test_NAME from the *.cpp files of the calling folder,
#     registered with CTest; it depends on the generated fixtures.
#   vek_fuzz(NAME SOURCE file LIBS target...)
#     A libFuzzer target fuzz_NAME (only with VEKMUX_FUZZ).
#   vek_bench(NAME SOURCES file... LIBS target...)
#     A Google Benchmark executable bench_NAME.

set_property(GLOBAL PROPERTY VEK_COMPONENTS "")

function(vek_component name)
  cmake_parse_arguments(A "" "" "DEPS;SYSTEM_LIBS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
                                     "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  endif()
  if(NOT srcs)
    # A folder whose sources have not landed yet: an interface target, so that others can
    # already name it.
    add_library(vek_${name} INTERFACE)
    target_include_directories(vek_${name} INTERFACE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/include"
                             "${PROJECT_BINARY_DIR}/include")
    target_link_libraries(vek_${name} INTERFACE ${A_DEPS} ${A_SYSTEM_LIBS})
    return()
  endif()
  add_library(vek_${name} STATIC ${srcs})
  target_include_directories(vek_${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/include"
                             "${PROJECT_BINARY_DIR}/include")
  target_compile_definitions(vek_${name} PRIVATE VEKMUX_BUILDING=1)
  if(A_DEPS)
    target_link_libraries(vek_${name} PUBLIC ${A_DEPS})
  endif()
  if(A_SYSTEM_LIBS)
    target_link_libraries(vek_${name} PUBLIC ${A_SYSTEM_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEK_COMPONENTS vek_${name})
endfunction()

function(vek_test name)
  if(NOT VEKMUX_TESTS OR VEKMUX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS;SOURCES;LABELS" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} vek_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Every value-parameterized test has a name generator; NO_PRETTY_VALUES keeps its names as
  # they are, without gtest's print of the parameter (a byte dump of a struct, with heap
  # addresses that differ between runs).
  gtest_discover_tests(test_${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      FIXTURES_REQUIRED vek_fixtures
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      LABELS "${A_LABELS}"
      TIMEOUT 600)
endfunction()

function(vek_fuzz name)
  if(NOT VEKMUX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SOURCE" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCE})
  target_link_libraries(fuzz_${name} PRIVATE ${A_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

function(vek_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
