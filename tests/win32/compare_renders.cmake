# Renders the shared cases through the native dsp_quillox.so and through
# dsp_quillox.dll under the emulator, and fails unless both outputs are the
# same byte for byte.
#   -DNATIVE_DIR=<native build> -DEMULATOR=<a|b|...> -DRENDER=<render.exe>
cmake_minimum_required(VERSION 3.25)
#   -DDLL=<dsp_quillox.dll> -DWORK=<scratch folder>
set(native_render ${NATIVE_DIR}/bin/quillox_render)
set(native_module ${NATIVE_DIR}/bin/dsp_quillox.so)
foreach(file IN ITEMS ${native_render} ${native_module})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: build the native preset first (cmake --preset native && "
                        "cmake --build --preset native), or point QUILLOX_NATIVE_BUILD_DIR at a native build")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${native_render} ${native_module} ${WORK}/native ${WORK}/native.raw
                OUTPUT_VARIABLE native_sums ERROR_VARIABLE native_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "native render failed (${rc}): ${native_errors}")
endif()
execute_process(COMMAND ${emulator} ${RENDER} ${DLL} ${WORK}/win32 ${WORK}/win32.raw
                OUTPUT_VARIABLE win32_sums ERROR_VARIABLE win32_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Windows render failed (${rc}): ${win32_errors}")
endif()
string(REPLACE "\r" "" win32_sums "${win32_sums}")
message(STATUS "native ${native_module}:\n${native_sums}")

file(SIZE ${WORK}/native.raw native_size)
if(native_size EQUAL 0)
  message(FATAL_ERROR "the native render wrote no samples")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/native.raw ${WORK}/win32.raw RESULT_VARIABLE differ)
if(differ OR NOT native_sums STREQUAL win32_sums)
  message(FATAL_ERROR "the DLL and the native module disagree.\nnative:\n${native_sums}\nWindows:\n${win32_sums}")
endif()
message(STATUS "the DLL and the native module agree on ${native_size} bytes")
