# Compiler launcher, linker and the warning policy shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT DEFINED ENV{ORVANE_NO_CCACHE})
  # ccache caches files built with a precompiled header only when told that the header's
  # macros and time stamps are not a reason to miss.
  set(ORVANE_CCACHE ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVANE_CCACHE})
endif()

find_program(LLD_PROGRAM ld.lld)
if(LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

# A warning fails here before it fails CI.
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
# Every file is compiled for threads, not only those whose packages ask for -pthread: the shared
# precompiled headers are usable only where _REENTRANT is set alike.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
# Designated initializers that leave members at their defaults are the point of them.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
# GCC collects its own garbage once its heap has grown by min-expand percent over the last
# collection, and not below min-heapsize kB; with the defaults (100, 128 MB) a unity unit of asio
# coroutines and record codecs spends 5 to 10% of its time collecting. Collecting less often saves
# about a tenth of each unit's CPU time, at about a quarter more peak memory for the largest units
# (1.3 to 1.6 GB).
add_compile_options("$<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-expand=400;--param=ggc-min-heapsize=524288>")
# Each function and object in a section of its own, so that a program's link can leave out what
# nothing reaches (--gc-sections) instead of keeping every unit's whole text.
add_compile_options(-ffunction-sections -fdata-sections)

# Boost is compiled once, in a single implementation file per library.
add_compile_definitions(
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_DATE_TIME)

find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
find_package(Threads REQUIRED)
