# Shared helpers so every target of ours is built the same way.

# Warnings apply to our own code only; generated code is compiled without them.
function(vemora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VEMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Once optimisation inlines libstdc++'s own vector and string copies, g++ 12
  # reports out-of-bounds, overlapping and overflowing memcpy calls inside them
  # that cannot happen (which files share a batch decides what is inlined); the
  # diagnostics point into the library's headers, not at our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overread
                                                                     -Wno-stringop-overflow>)
  endif()
endfunction()

# vemora_unity(<target>): in the test builds (VEMORA_UNITY_TESTS=<n>), the
# target's files are compiled n at a time as one: their shared headers are then
# parsed, and their templates instantiated and compiled, once per batch rather
# than once per file. A file of one batch is seen by g++ as a header of the batch,
# hence the subobject-linkage warning, which is only about headers. Xlib's macros
# (None, Bool, Status, True, KeyPress...) break the headers and code of any file
# after them, so a file that includes Xlib, itself or through a header of ours, is
# compiled alone.
function(vemora_unity target)
  if(NOT VEMORA_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEMORA_UNITY_TESTS})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  vemora_xlib_includes(xlib)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
    if(source MATCHES "\\.cpp$" AND EXISTS ${source})
      file(STRINGS ${source} includes REGEX "^#include [<\"](${xlib})")
      if(includes)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# The includes that bring in Xlib, as a regular expression: X11's own headers and
# every header under src/ that includes one of them, directly or through another.
function(vemora_xlib_includes out)
  get_property(pattern GLOBAL PROPERTY VEMORA_XLIB_INCLUDES)
  if(NOT pattern)
    file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR}/src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.hpp)
    set(pattern "X11/")
    set(grown TRUE)
    while(grown)
      set(grown FALSE)
      foreach(header IN LISTS headers)
        file(STRINGS ${PROJECT_SOURCE_DIR}/src/${header} includes REGEX "^#include [<\"](${pattern})")
        if(includes)
          string(APPEND pattern "|${header}")
          list(REMOVE_ITEM headers ${header})
          set(grown TRUE)
        endif()
      endforeach()
    endwhile()
    set_property(GLOBAL PROPERTY VEMORA_XLIB_INCLUDES "${pattern}")
  endif()
  set(${out} "${pattern}" PARENT_SCOPE)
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
  # Tests of the display stay one file each: the helpers of nearly all of them
  # bring in Xlib.
  if(NOT ARG_LABELS MATCHES "(^|;)(x11|desktop)(;|$)")
    vemora_unity(${name})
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
