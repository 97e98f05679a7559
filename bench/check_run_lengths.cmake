# run_lengths times our LV2 and LADSPA builds and prints every length for
# each, and refuses, before any timing, with exit 2 and a message naming
# what it could not use and why, whatever it is handed that it cannot time.
# -DTOOL=run_lengths -DLV2=quillox.so -DLADSPA=quillox_ladspa.so
execute_process(COMMAND ${TOOL} --rounds 1 ${LV2} --ladspa ${LADSPA} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a run of our two builds failed (${rc}): ${err}")
endif()
foreach(name "${LV2}" "Quillox Reverb (stereo, LADSPA) <${LADSPA}:quillox_stereo>")
  string(FIND "${out}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no figures for ${name}:\n${out}")
  endif()
endforeach()
# Every length of both, each a finite time per frame.
string(REGEX MATCHALL "runs of [0-9]+ +[0-9]+\\.[0-9]+ ns/frame" lines "${out}")
list(LENGTH lines count)
if(NOT count EQUAL 8)
  message(FATAL_ERROR "expected 4 lengths for each of 2 builds, found ${count}:\n${out}")
endif()

# The arguments (comma between them), then what the message must name.
set(refusals
    "--rounds,0,${LV2}|--rounds 0: needs a whole number"
    "--rounds,5x,${LV2}|--rounds 5x: needs a whole number"
    "--rounds|--rounds needs a value"
    "${LV2}.missing|${LV2}.missing: "
    "--ladspa,${LADSPA}:no_such_label|${LADSPA}: no plug-in labelled \"no_such_label\""
    "--ladspa,${LV2}|${LV2}: no ladspa_descriptor"
    "--uri,urn:quillox:no-such-plugin|urn:quillox:no-such-plugin: not installed")
foreach(refusal IN LISTS refusals)
  string(FIND "${refusal}" "|" bar)
  string(SUBSTRING "${refusal}" 0 ${bar} arguments)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${refusal}" ${from} -1 expected)
  string(REPLACE "," ";" parts "${arguments}")
  execute_process(COMMAND ${TOOL} ${parts} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "${expected}" at)
  if(NOT rc EQUAL 2 OR at EQUAL -1 OR NOT out STREQUAL "")
    message(FATAL_ERROR "run_lengths ${parts}: exit ${rc}, expected 2 with \"${expected}\"; said:\n${err}${out}")
  endif()
endforeach()
