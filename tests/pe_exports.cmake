# The names in the export table that `objdump -p` printed as TABLE, in the
# table's order, into OUT.
function(pe_export_names table out)
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" names "${table}")
  string(REGEX MATCHALL "[^\n]+" rows "${CMAKE_MATCH_1}")
  set(exported "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^[ \t]*\\[[ 0-9]+\\][ \t]+" "" name "${row}")
    list(APPEND exported "${name}")
  endforeach()
  set(${out} "${exported}" PARENT_SCOPE)
endfunction()
