# Cross-builds the 32-bit Windows plug-in with Debian's mingw-w64 (i686).
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# Its tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QX_MINGW_TRIPLE i686-w64-mingw32)
set(QX_WINE_OPTIONS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
