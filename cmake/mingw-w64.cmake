# What both mingw-w64 toolchain files share; each sets
# CMAKE_SYSTEM_PROCESSOR, QX_MINGW_TRIPLE and QX_WINE_OPTIONS (the Wine
# runner's options: none for a 32-bit prefix, --win64 for a 64-bit one),
# then includes this.
# The POSIX thread model is used so that std::thread exists for the tests; the
# winpthread runtime is linked statically with libgcc and libstdc++ (see the
# root CMakeLists), so the libraries import system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)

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

# Test programs run under Wine, in a prefix private to this build
# directory; the runner creates it on first use. Without Wine the libraries
# still build, and the tests cannot run.
find_program(QX_WINE NAMES wine)
if(QX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${QX_WINE_OPTIONS}
                                    ${CMAKE_BINARY_DIR}/wineprefix)
endif()
