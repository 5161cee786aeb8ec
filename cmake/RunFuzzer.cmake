# Runs a libFuzzer target for a fixed number of inputs from a fresh corpus
# that starts from the target's fixtures; any crash, hang (an input taking
# over 10 s), leak or sanitizer report fails the run.
#   cmake -DFUZZER=<binary> -DSEEDS=<fixture dirs, comma-separated> -DCORPUS=<scratch dir> -DRUNS=<n>
#         [-DSEED_GLOBS=<globs, comma-separated; default *.bin>] [-DMAX_LEN=<bytes; default 512>] -P RunFuzzer.cmake
if(NOT SEED_GLOBS)
    set(SEED_GLOBS "*.bin")
endif()
if(NOT MAX_LEN)
    set(MAX_LEN 512)
endif()
string(REPLACE "," ";" SEEDS "${SEEDS}")
string(REPLACE "," ";" SEED_GLOBS "${SEED_GLOBS}")
file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS})
set(seeds)
foreach(folder IN LISTS SEEDS)
    foreach(glob IN LISTS SEED_GLOBS)
        file(GLOB found ${folder}/${glob})
        list(APPEND seeds ${found})
    endforeach()
endforeach()
file(COPY ${seeds} DESTINATION ${CORPUS})
get_filename_component(name ${FUZZER} NAME)
execute_process(
    COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=${MAX_LEN} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${CORPUS}
    WORKING_DIRECTORY ${CORPUS}/..
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}); the input that failed is in ${CORPUS}/..")
endif()
