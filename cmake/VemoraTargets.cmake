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
  # Several test files compiled as one: their shared headers are parsed and their
  # templates instantiated once. A file of one batch is seen by g++ as a header of
  # the batch, hence the subobject-linkage warning, which is only about headers.
  # Tests of the display stay one file each: Xlib's macros (None, Bool, Status),
  # which their helpers bring in, break the headers of a file after them.
  if(VEMORA_UNITY_TESTS AND NOT ARG_LABELS MATCHES "(^|;)(x11|desktop)(;|$)")
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEMORA_UNITY_TESTS})
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  # Tests on the shared test display move its one pointer and keyboard focus, and
  # tests on the test Avahi daemon publish under the machine's one name (two at
  # once, one is renamed and not found), so each kind takes turns; everything else
  # runs in parallel.
  set(lock "")
  if(ARG_LABELS MATCHES "(^|;)(x11|atspi|desktop)(;|$)")
    list(APPEND lock test_display)
  endif()
  if(ARG_LABELS MATCHES "(^|;)mdns(;|$)")
    list(APPEND lock test_avahi)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
               ENVIRONMENT "VEMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               RESOURCE_LOCK "${lock}")
endfunction()

# vemora_add_module_tests(<prefix> LABEL <label> LIBS <targets...>)
# Every *Tests.cpp below the calling folder. Files named after the service they
# need (*MdnsTests.cpp, *DbusTests.cpp, *X11Tests.cpp, *AudioTests.cpp, and
# *DesktopTests.cpp for tests that need the whole test desktop, the
# accessibility bus among it) go into an executable of their own per service, labelled by it
# (<prefix>_x11_tests with label x11, ...); the rest form <prefix>_tests with
# LABEL, so that pure tests never wait for a service.
function(vemora_add_module_tests prefix)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  file(GLOB_RECURSE support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(services Mdns Dbus X11 Audio Desktop)
  set(pure_sources ${all_sources})
  foreach(service ${services})
    list(FILTER pure_sources EXCLUDE REGEX "${service}Tests\\.cpp$")
  endforeach()
  if(pure_sources)
    vemora_add_test(${prefix}_tests SOURCES ${pure_sources} ${support_sources} LIBS ${ARG_LIBS} LABELS ${ARG_LABEL})
  endif()
  foreach(service ${services})
    set(service_sources ${all_sources})
    list(FILTER service_sources INCLUDE REGEX "${service}Tests\\.cpp$")
    if(NOT service_sources)
      continue()
    endif()
    string(TOLOWER ${service} label)
    if(label STREQUAL "desktop")
      set(label "x11;dbus;audio;atspi;desktop")
    endif()
    string(TOLOWER ${service} suffix)
    vemora_add_test(${prefix}_${suffix}_tests SOURCES ${service_sources} ${support_sources} LIBS ${ARG_LIBS} LABELS ${label})
  endforeach()
endfunction()
