# Fails unless the Windows library MODULE exports EXPECTED (names, sorted as
# the export table sorts them) and nothing else, and imports from KERNEL32
# and msvcrt alone: no compiler runtime beside the plug-in.
#   -DMODULE=<library> -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DEXPECTED=<name;name...>
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/pe_exports.cmake)
pe_export_names("${table}" exported)
if(NOT exported STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "exported names: '${exported}'")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
list(TRANSFORM imports TOLOWER)
if(NOT imports STREQUAL "kernel32.dll;msvcrt.dll")
  message(FATAL_ERROR "imports from: ${imports}")
endif()
