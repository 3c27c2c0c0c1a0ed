# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model: std::thread and Asio need it). Libraries are looked up only
# in the mingw-w64 tree and in the prefix the Windows dependencies were built
# into (build/windows-deps/prefix unless VARNOLT_WINDOWS_PREFIX says where).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED ENV{VARNOLT_WINDOWS_PREFIX})
  set(VARNOLT_WINDOWS_PREFIX $ENV{VARNOLT_WINDOWS_PREFIX})
else()
  get_filename_component(VARNOLT_WINDOWS_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH ${VARNOLT_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable needing no DLL beside it: the C and C++ runtimes and
# winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and CTest's listing of their cases) run under Wine.
find_program(VARNOLT_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(VARNOLT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNOLT_WINE})
endif()
