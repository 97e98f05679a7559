# Cross-builds the 64-bit Windows DAW plug-ins (CLAP, VST3) with Debian's
# mingw-w64 (x86_64).
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The POSIX thread model is used so that std::thread exists for the tests; the
# winpthread runtime is linked statically with libgcc and libstdc++ (see the
# root CMakeLists), so the plug-ins import system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QX_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${QX_MINGW_TRIPLE}-gcc-posix ${QX_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QX_MINGW_TRIPLE}-g++-posix ${QX_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QX_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${QX_MINGW_TRIPLE}-objdump REQUIRED)

# Libraries and headers come from the cross sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under 64-bit Wine (wine64), in a prefix private to this build
# directory; the runner creates it on first use. Without Wine the DLL still
# builds, and the tests cannot run.
find_program(QX_WINE NAMES wine)
if(QX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh --win64 ${CMAKE_BINARY_DIR}/wineprefix)
endif()
