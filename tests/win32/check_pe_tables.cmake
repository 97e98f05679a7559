# Fails unless DLL's export table holds winampDSPGetHeader alone, by name,
# under the library name dsp_quillox.dll, and every DLL it imports from is a
# system DLL that every Windows has: no compiler runtime beside the plug-in.
# Also fails when anything but the toolchain's own start-up would run at load
# or unload: a constructor or destructor of ours, or a DllMain that does more
# than return TRUE.
# With -DSYMBOLS, DLL is the shipped one, stripped: it must carry no symbol
# table, and the symbols' addresses are read from SYMBOLS, the same DLL
# before stripping, whose sections must be DLL's.
#   -DDLL=<dsp_quillox.dll> -DOBJDUMP=<i686-w64-mingw32-objdump> -DNM=<i686-w64-mingw32-nm>
#   [-DSYMBOLS=<dsp_quillox-symbols.dll>]
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()

if(NOT table MATCHES "\nName[ \t]+[0-9a-fA-F]+[ \t]+dsp_quillox\\.dll\n")
  message(FATAL_ERROR "the export table does not name the library dsp_quillox.dll")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../pe_exports.cmake)
pe_export_names("${table}" exported)
if(NOT exported STREQUAL "winampDSPGetHeader")
  message(FATAL_ERROR "exported names: '${exported}'")
endif()
if(NOT table MATCHES "Export Address Table[ \t]+0*1\n")
  message(FATAL_ERROR "the export address table holds more than one entry")
endif()

set(system_dlls kernel32.dll user32.dll gdi32.dll comctl32.dll msvcrt.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
if(imports STREQUAL "")
  message(FATAL_ERROR "no import table found")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" name)
  if(NOT name IN_LIST system_dlls)
    message(FATAL_ERROR "imports from ${dll}, which is no system DLL (imports: ${imports})")
  endif()
endforeach()

# Symbol addresses, for the constructor lists and DllMain.
if(SYMBOLS)
  execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols ERROR_VARIABLE message RESULT_VARIABLE rc)
  if(NOT message MATCHES "no symbols")
    string(REGEX MATCHALL "\n" lines "${symbols}")
    list(LENGTH lines count)
    message(FATAL_ERROR "${DLL} carries a symbol table (${count} symbols)")
  endif()
  # The sections' names, sizes and addresses, as objdump -h lists them
  # after the file's name.
  foreach(file DLL SYMBOLS)
    execute_process(COMMAND ${OBJDUMP} -h ${${file}} OUTPUT_VARIABLE sections_${file} RESULT_VARIABLE rc)
    string(REGEX REPLACE "^.*\nSections:" "" sections_${file} "${sections_${file}}")
  endforeach()
  if(NOT sections_DLL STREQUAL sections_SYMBOLS)
    message(FATAL_ERROR "${SYMBOLS} is not ${DLL} before stripping:${sections_DLL}\nagainst${sections_SYMBOLS}")
  endif()
else()
  set(SYMBOLS ${DLL})
endif()
execute_process(COMMAND ${NM} ${SYMBOLS} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${SYMBOLS}")
endif()
function(symbol_address name out)
  if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "no symbol ${name} in ${SYMBOLS}")
  endif()
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

# The 32-bit little-endian words of the image from address `from` (hex).
function(image_words from count out)
  math(EXPR first "0x${from}")
  math(EXPR last "${first} + 4 * ${count}")
  math(EXPR first "${first}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR last "${last}" OUTPUT_FORMAT HEXADECIMAL)
  execute_process(COMMAND ${OBJDUMP} -s --start-address=${first} --stop-address=${last} ${DLL}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCHALL "\n [0-9a-f]+ [^\n]*" rows "${dump}")
  set(words "")
  foreach(row IN LISTS rows)
    string(SUBSTRING "${row}" 0 46 row)
    string(REGEX MATCHALL " [0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]" chunks "${row}")
    list(REMOVE_AT chunks 0)  # the address column
    foreach(chunk IN LISTS chunks)
      string(REGEX REPLACE " (..)(..)(..)(..)" "\\4\\3\\2\\1" word "${chunk}")
      list(APPEND words ${word})
    endforeach()
  endforeach()
  set(${out} ${words} PARENT_SCOPE)
endfunction()

# Constructor and destructor lists: -1, the entries, 0. The only entry
# allowed is the runtime's registration of its unwind tables.
set(allowed_entries register_frame_ctor)
foreach(list_name IN ITEMS __CTOR_LIST__ __DTOR_LIST__)
  symbol_address(${list_name} at)
  image_words(${at} 8 words)
  list(GET words 0 head)
  if(NOT head STREQUAL "ffffffff")
    message(FATAL_ERROR "${list_name} does not start with -1: ${words}")
  endif()
  list(REMOVE_AT words 0)
  foreach(word IN LISTS words)
    if(word STREQUAL "00000000")
      break()
    endif()
    if(NOT symbols MATCHES "(^|\n)${word} [A-Za-z] _?([A-Za-z_][A-Za-z_0-9@]*)\n")
      message(FATAL_ERROR "${list_name} calls 0x${word}, which names no symbol")
    endif()
    if(NOT CMAKE_MATCH_2 IN_LIST allowed_entries)
      message(FATAL_ERROR "${list_name} runs ${CMAKE_MATCH_2} when the DLL is loaded or unloaded")
    endif()
  endforeach()
endforeach()

# DllMain: mov eax, 1; ret 12 (the runtime's default, which does nothing).
symbol_address(_DllMain@12 at)
image_words(${at} 2 words)
if(NOT words STREQUAL "000001b8;000cc200")
  message(FATAL_ERROR "DllMain does work of its own (begins ${words})")
endif()

message(STATUS "exports: ${exported}; imports from: ${imports}")
