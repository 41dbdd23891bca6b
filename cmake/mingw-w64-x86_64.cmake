# Cross-build for 64-bit Windows with Debian's mingw-w64 (the -posix threads model, which has
# std::thread). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(vt_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${vt_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vt_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${vt_mingw}-windres)
# Strips the shipped program (loader/CMakeLists.txt).
set(CMAKE_OBJCOPY ${vt_mingw}-objcopy CACHE FILEPATH "objcopy of the toolchain")
set(CMAKE_FIND_ROOT_PATH /usr/${vt_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run the cross-built programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
