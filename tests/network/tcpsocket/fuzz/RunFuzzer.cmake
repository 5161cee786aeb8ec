# Runs the fuzz target for a fixed number of inputs from a fresh corpus that
# starts from the wire fixtures; any crash, hang (an input taking over 10 s),
# leak or sanitizer report fails the run.
#   cmake -DFUZZER=<binary> -DSEEDS=<wire dir> -DCORPUS=<scratch dir> -DRUNS=<n> -P RunFuzzer.cmake
file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS})
file(GLOB seeds ${SEEDS}/*.bin)
file(COPY ${seeds} DESTINATION ${CORPUS})
execute_process(
    COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=512 -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${CORPUS}
    WORKING_DIRECTORY ${CORPUS}/..
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "fuzz_linkreader failed (${result}); the input that failed is in ${CORPUS}/..")
endif()
