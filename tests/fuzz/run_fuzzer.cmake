# Runs FUZZER for RUNS inputs, starting from the seeds in SEEDS, with a fresh
# working corpus in WORK (new inputs go there, never into the source tree).
# A fixed seed makes a failure in CI reproducible with the same command.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(folder ${FUZZER} DIRECTORY)
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=${MAX_LEN} -timeout=30 -print_final_stats=1
                        -artifact_prefix=${folder}/ ${WORK} ${SEEDS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a fault (exit ${rc}); the input is saved in ${folder}/")
endif()
