# The WebAssembly build through Emscripten's own toolchain file, found from
# the emcc on PATH (Debian's package, or an SDK's).
find_program(QUILLOX_EMCC emcc REQUIRED)
execute_process(COMMAND em-config EMSCRIPTEN_ROOT OUTPUT_VARIABLE emscripten_root OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS "${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
  get_filename_component(emscripten_root "${QUILLOX_EMCC}" REALPATH)
  get_filename_component(emscripten_root "${emscripten_root}" DIRECTORY)
endif()
include("${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
