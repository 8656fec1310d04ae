# Cross-compiles the project for 32-bit Windows on x86 with mingw-w64's
# i686 compilers.  The posix-threads variants are used because GoogleTest
# needs std::thread and friends.
#
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#
# Test executables run under Wine through CMAKE_CROSSCOMPILING_EMULATOR;
# scripts/test-windows sets WINEPREFIX to a prefix inside the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZK_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZK_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZK_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZK_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ZK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Read by cmake/ZkOptions.cmake: SSE2 maths instead of x87.
set(ZK_TARGET_WIN32 ON)

# M_PI and friends, which glibc offers by default and mingw-w64 only on
# request.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")

# Executables carry the compiler runtime (libgcc, libstdc++, winpthread)
# inside, so they need no DLL that Windows does not ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ZK_WINE wine)
if(ZK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZK_WINE})
endif()

# Header-only libraries come from the build machine, through package
# files that do not expose its /usr/include (see cross-packages/).
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/nlohmann_json CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/CLI11 CACHE PATH "")

# Test executables are listed when CTest runs, not at build time, so that
# building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
