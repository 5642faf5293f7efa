# Shared helpers so every target of ours is built the same way.

# Warnings apply to our own code only; generated code is compiled without them.
function(vemora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VEMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Once optimisation inlines libstdc++'s own vector and string copies, g++ 12
  # reports out-of-bounds and overlapping memcpy calls inside them that cannot
  # happen; the diagnostics point into the library's headers, not at our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overread>)
  endif()
endfunction()

# vemora_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test executable; each GoogleTest case becomes its own CTest test carrying the
# labels, so `ctest -L core` or `ctest -LE x11` picks tests by the service they need.
function(vemora_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vemora_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE VEMORA_SOURCE_DIR_AT_BUILD="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
               ENVIRONMENT "VEMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
