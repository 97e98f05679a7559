# Cross-builds the 64-bit Windows DAW plug-ins (CLAP, VST3) with Debian's
# mingw-w64 (x86_64).
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Their tests run under 64-bit Wine (wine64), in a 64-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QX_MINGW_TRIPLE x86_64-w64-mingw32)
set(QX_WINE_OPTIONS --win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
