# Fails if any of the engine's object files holds a fused multiply-add: one
# rounding where the engine's arithmetic has two, which changes the output
# on some material. A stray -mfma with contraction would bring them in.
#   -DOBJDUMP=<objdump> -DOBJECTS=<object|object...>
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" objects "${OBJECTS}")
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "no object files given")
endif()
set(vector_products FALSE)
foreach(object IN LISTS objects)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT listing MATCHES "\n +[0-9a-f]+:\t")
    message(FATAL_ERROR "cannot disassemble ${object} (${rc})")
  endif()
  if(listing MATCHES "mulpd")
    set(vector_products TRUE)
  endif()
  # FMA3 and FMA4 alike: vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*, vfmsubadd*.
  string(REGEX MATCHALL "[^\n]*vfn?m(add|sub)[^\n]*" found "${listing}")
  if(found)
    list(GET found 0 first)
    message(FATAL_ERROR "${object} holds fused multiply-adds, first:\n${first}")
  endif()
  message(STATUS "${object}: no fused multiply-add")
endforeach()
# The kernel multiplies vectors of doubles: a listing without one is not
# the kernel's.
if(NOT vector_products)
  message(FATAL_ERROR "no vector multiply in any listing: the kernel was not among the objects")
endif()
