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

# Headers that most of our sources include, directly or through our own headers,
# and that cost most of their parse time: each target parses them once, into a
# precompiled header, instead of once per source. The lists hold only what every
# source of such a target may see; a source still includes what it uses.
set(VEMORA_PRECOMPILED_STANDARD
  <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <utility> <vector>)
set(VEMORA_PRECOMPILED_CORE
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/io_context.hpp> <asio/post.hpp>
  <asio/use_awaitable.hpp> <asio/use_future.hpp> <nlohmann/json.hpp>
  [["MacHostCore/Protocol/VemoraV1.hpp"]])
set(VEMORA_PRECOMPILED_NETWORK <asio/ip/tcp.hpp> <asio/ip/udp.hpp> <asio/ssl.hpp>)
set(VEMORA_PRECOMPILED_TESTS <gmock/gmock.h> <gtest/gtest.h>)
# Only where Qt's keywords are off (QT_NO_KEYWORDS): Qt's `signals` macro would
# rewrite GLib's headers included after it.
set(VEMORA_PRECOMPILED_WIDGETS <QApplication> <QLabel> <QObject> <QString> <QWidget>)

# vemora_precompile(<target> [NETWORK] [TESTS] [WIDGETS])
# The standard library and the core's headers (asio, JSON, the generated
# messages), with the TLS and socket headers, GoogleTest or Qt Widgets as asked.
function(vemora_precompile target)
  cmake_parse_arguments(ARG "NETWORK;TESTS;WIDGETS" "" "" ${ARGN})
  set(headers ${VEMORA_PRECOMPILED_STANDARD} ${VEMORA_PRECOMPILED_CORE})
  foreach(part NETWORK TESTS WIDGETS)
    if(ARG_${part})
      list(APPEND headers ${VEMORA_PRECOMPILED_${part}})
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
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
  vemora_precompile(${name} NETWORK TESTS)
  # Tests on the shared test display move its one pointer and keyboard focus, so
  # they take turns; everything else runs in parallel.
  set(lock "")
  if(ARG_LABELS MATCHES "(^|;)(x11|atspi|desktop)(;|$)")
    set(lock test_display)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
               ENVIRONMENT "VEMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               RESOURCE_LOCK "${lock}")
endfunction()

# vemora_add_module_tests(<prefix> LABEL <label> LIBS <targets...>)
# Every *Tests.cpp below the calling folder. Files named after the service they
# need (*MdnsTests.cpp, *DbusTests.cpp, *X11Tests.cpp, *AudioTests.cpp,
# *AtspiTests.cpp, and *DesktopTests.cpp for tests that need the whole test
# desktop) go into an executable of their own per service, labelled by it
# (<prefix>_x11_tests with label x11, ...); the rest form <prefix>_tests with
# LABEL, so that pure tests never wait for a service.
function(vemora_add_module_tests prefix)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  file(GLOB_RECURSE support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(services Mdns Dbus X11 Audio Atspi Desktop)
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
