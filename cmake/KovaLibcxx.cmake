# The build as a platform tree makes it (KOVA_LIBCXX): clang with libc++,
# Android's C++ library, for every target, no RTTI anywhere (a class of the
# library that a test derives from would otherwise lack its type
# information), and the library itself (KOVA_LIBRARY_COMPILE_OPTIONS) without
# exceptions. Tests and tools keep exceptions: GoogleTest's death tests and
# kova-sim's scenario refusals use them.
#
# Debian's prebuilt GoogleTest and Google Benchmark are built against
# libstdc++, so GoogleTest is built here from Debian's googletest source
# package (/usr/src/googletest) against libc++, and the benchmarks are off.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KOVA_LIBCXX needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
endif()
if(KOVA_BENCH)
  message(FATAL_ERROR "KOVA_LIBCXX builds no benchmarks (Debian's Google Benchmark uses libstdc++): "
                      "add -DKOVA_BENCH=OFF")
endif()
# The C++ library and RTTI are the builder's choice for every C++ target, so
# they go with the builder's flags.
string(APPEND CMAKE_CXX_FLAGS " -stdlib=libc++ -fno-rtti")
add_link_options(-stdlib=libc++)
list(APPEND KOVA_LIBRARY_COMPILE_OPTIONS -fno-exceptions)

set(KOVA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest)")
if(NOT EXISTS ${KOVA_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "KOVA_LIBCXX builds GoogleTest from ${KOVA_GOOGLETEST_SOURCE}: "
                      "install Debian's googletest (tools/setup.sh does)")
endif()
# GoogleTest's own sources, without the project's -Werror: they are not ours. They
# define GTest::gtest and GTest::gmock themselves.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${KOVA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gmock gtest_main gmock_main)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE -Wno-error)
  endif()
endforeach()
set(KOVA_HAVE_GTEST_TARGETS ON)
