# Runs one program natively and its Windows build under the emulator, each
# writing an output file, and fails unless the two files are the same byte
# for byte (and not empty). Lists are separated by "|".
#   -DNATIVE_COMMAND=<program|args...> -DWINDOWS_COMMAND=<emulator...|program.exe|args...>
#   -DNATIVE_OUTPUT=<file> -DWINDOWS_OUTPUT=<file>
# Each command gets its output file as its last argument.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" native_command "${NATIVE_COMMAND}")
string(REPLACE "|" ";" windows_command "${WINDOWS_COMMAND}")
list(GET native_command 0 native_program)
if(NOT EXISTS ${native_program})
  message(FATAL_ERROR "${native_program} is missing: build the native preset first (cmake --preset native && "
                      "cmake --build --preset native), or point QUILLOX_NATIVE_BUILD_DIR at a native build")
endif()
get_filename_component(work ${NATIVE_OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${work})
file(REMOVE ${NATIVE_OUTPUT} ${WINDOWS_OUTPUT})

execute_process(COMMAND ${native_command} ${NATIVE_OUTPUT}
                OUTPUT_VARIABLE native_report ERROR_VARIABLE native_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "native run failed (${rc}): ${native_errors}")
endif()
execute_process(COMMAND ${windows_command} ${WINDOWS_OUTPUT}
                OUTPUT_VARIABLE windows_report ERROR_VARIABLE windows_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Windows run failed (${rc}): ${windows_errors}")
endif()
string(REPLACE "\r" "" windows_report "${windows_report}")
message(STATUS "native:\n${native_report}")

file(SIZE ${NATIVE_OUTPUT} native_size)
if(native_size EQUAL 0)
  message(FATAL_ERROR "the native run wrote nothing")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${NATIVE_OUTPUT} ${WINDOWS_OUTPUT} RESULT_VARIABLE differ)
if(differ OR NOT native_report STREQUAL windows_report)
  message(FATAL_ERROR "Windows and native outputs differ.\nnative:\n${native_report}\nWindows:\n${windows_report}")
endif()
message(STATUS "Windows and native outputs agree on ${native_size} bytes")
