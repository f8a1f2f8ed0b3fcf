# Precompiled headers. The heavy third-party headers (asio with the coroutine pieces we use,
# nlohmann/json, Boost.Describe, and for tests GoogleTest/GoogleMock) are parsed once per build
# instead of once per file: every library calls orvane_precompile_headers(<target>), and every test
# binary made by orvane_add_tests gets it by itself. All libraries share one precompiled header and
# all test binaries another (REUSE_FROM), so each is compiled once. Headers used by a few files only
# (Beast, spdlog, fmt, GTK) stay out: a precompiled header is loaded by every file of the target.
#
# Sources must still include what they use: -DORVANE_PCH=OFF builds without precompiled headers,
# and tools/check_headers compiles each public header on its own.
option(ORVANE_PCH "Precompiled headers for the heavy third-party headers" ON)

set(ORVANE_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <span> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/describe/class.hpp> <boost/describe/enum.hpp> <boost/describe/enumerators.hpp>
  <boost/describe/members.hpp>
  <nlohmann/json.hpp>)
set(ORVANE_PCH_TEST_HEADERS <boost/asio/use_future.hpp> <gtest/gtest.h> <gmock/gmock.h>)

# Test programs are compiled without optimisation and without debug information: at -O2 GCC spends
# most of a test file's time optimising GoogleTest's and asio's templates, which the tests do not
# need. The code under test is the libraries, built like the program (-O2 -g1). The shared
# precompiled header of the tests is built with the same options, as GCC requires.
set(ORVANE_TEST_COMPILE_OPTIONS -O0 -g0)

# The targets that own the shared precompiled headers: one built like a library (-fPIC), one like
# a test program (-fPIE), since GCC uses a precompiled header only with the flags it was made with.
function(_orvane_pch_owner kind)
  set(owner orvane_pch_${kind})
  if(TARGET ${owner})
    return()
  endif()
  find_package(nlohmann_json 3.11 REQUIRED)
  set(stub ${PROJECT_SOURCE_DIR}/cmake/pch_stub.cpp)
  if(kind STREQUAL "lib")
    add_library(${owner} OBJECT ${stub})
    target_link_libraries(${owner} PRIVATE Boost::headers nlohmann_json::nlohmann_json)
    target_precompile_headers(${owner} PRIVATE ${ORVANE_PCH_HEADERS})
  else()
    add_executable(${owner} EXCLUDE_FROM_ALL ${stub})
    # A program, so it links: asio's compiled part comes with the base library.
    target_link_libraries(${owner} PRIVATE orvane::base Boost::headers nlohmann_json::nlohmann_json
      GTest::gmock GTest::gtest_main)
    target_precompile_headers(${owner} PRIVATE ${ORVANE_PCH_HEADERS} ${ORVANE_PCH_TEST_HEADERS})
    target_compile_options(${owner} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
  endif()
  # Coroutine targets silence this GCC 12 false positive; the owner's stub has no coroutines.
  target_compile_options(${owner} PRIVATE -Wno-mismatched-new-delete)
endfunction()

# orvane_precompile_headers(<target>): the shared precompiled header of libraries (or of test
# programs, for an executable). Files that must not see it (Boost's own compiled parts) set the
# source property SKIP_PRECOMPILE_HEADERS.
function(orvane_precompile_headers target)
  if(NOT ORVANE_PCH)
    return()
  endif()
  # GCC 12 misreads std::string's inlined copies as out-of-bounds or overlapping accesses (known
  # false positives of these four warnings), more often when the string code comes from a
  # precompiled header.
  target_compile_options(${target} PRIVATE
    "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-restrict>")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    if(NOT TARGET GTest::gmock)
      return()  # built without tests: programs go without
    endif()
    _orvane_pch_owner(tests)
    target_precompile_headers(${target} REUSE_FROM orvane_pch_tests)
  else()
    _orvane_pch_owner(lib)
    target_precompile_headers(${target} REUSE_FROM orvane_pch_lib)
    orvane_unity_library(${target})
  endif()
endfunction()

# Unity builds for test programs: a test binary's files are compiled together as one translation
# unit, so the project headers and GoogleTest's templates they all use are compiled once per
# program instead of once per file. A program whose single unit breaks the 40 s rule sets a
# smaller UNITY_BUILD_BATCH_SIZE of its own, next to its orvane_add_tests (0: the whole program).
# Names at file scope (anonymous namespaces, static helpers, file-wide `using namespace`) must
# therefore be unique within a test binary; a file that cannot share sets the source property
# SKIP_UNITY_BUILD_INCLUSION. -DORVANE_UNITY=OFF builds file by file.
option(ORVANE_UNITY "Unity builds for the libraries and the test programs" ON)
set(ORVANE_UNITY_TEST_BATCH 0 CACHE STRING "Test files per unity translation unit (0: all)")
set(ORVANE_UNITY_LIB_BATCH 16 CACHE STRING "Library files per unity translation unit")

# orvane_unity_library(<target>): a library's files are compiled together, so the inline functions
# and templates they share are compiled and optimised once, not once per file. The batch holds a
# whole library of today's size; a library whose single unit breaks the 40 s rule sets a smaller
# UNITY_BUILD_BATCH_SIZE of its own, next to its add_library.
function(orvane_unity_library target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ORVANE_UNITY}
    UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_LIB_BATCH})
  if(ORVANE_UNITY)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# orvane_add_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [LIGHT]): one module of the
# desktop program (a folder under desktop-app/src, or a part of one), as a static library with the
# project's warnings and the shared precompiled header and unity batches (LIGHT: unity batches
# only, for files too light to pay for loading the header). Its headers are included by folder
# ("shortcut/service.hpp") from desktop-app/src. DEPS are the modules and libraries below it: a
# module never links one above it, and no later call links into it (tools/check_layers holds the
# folders to the order in desktop-app/LAYERS.md).
function(orvane_add_module name)
  cmake_parse_arguments(ARG "LIGHT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # GCC 12 misreports asio's coroutine frame allocator as a new/delete mismatch.
  target_compile_options(${name} PRIVATE -Wno-mismatched-new-delete)
  if(ARG_LIGHT)
    orvane_unity_library(${name})
  else()
    orvane_precompile_headers(${name})
  endif()
endfunction()

# orvane_add_tests(<name> SOURCES ... LIBS ...): a test binary, discovered by CTest. Closely related
# libraries whose tests run under the same conditions share one binary: each binary pays a unit's
# fixed cost and a link, and compiles again the templates its neighbours also compile.
function(orvane_add_tests name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${ORVANE_UNITY}
    UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_TEST_BATCH})
  if(ORVANE_UNITY)
    # Inside a batch a test file is an included file, and GCC then takes a coroutine frame or a
    # template that holds a type of the file's anonymous namespace for a header's mistake.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  orvane_precompile_headers(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ORVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
