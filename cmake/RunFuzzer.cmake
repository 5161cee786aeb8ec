# Runs a libFuzzer target from a corpus that starts from the target's
# fixtures; any crash, hang (an input taking over 10 s), leak or sanitizer
# report fails the run. With RUNS, a fixed number of inputs from a fresh
# corpus and a fixed seed, so that a run can be repeated; with SECONDS, for
# that long from a random seed (libFuzzer prints it) on a corpus that is kept
# and grows from one such run to the next.
#   cmake -DFUZZER=<binary> -DSEEDS=<fixture dirs, comma-separated> -DCORPUS=<dir>
#         (-DRUNS=<n> | -DSECONDS=<s>) [-DSEED_GLOBS=<globs, comma-separated; default *.bin>]
#         [-DMAX_LEN=<bytes; default 512>] -P RunFuzzer.cmake
# tv_add_fuzz_test writes a script per target that sets these and includes
# this file.
if(NOT SEED_GLOBS)
    set(SEED_GLOBS "*.bin")
endif()
if(NOT MAX_LEN)
    set(MAX_LEN 512)
endif()
string(REPLACE "," ";" SEEDS "${SEEDS}")
string(REPLACE "," ";" SEED_GLOBS "${SEED_GLOBS}")
if(SECONDS)
    set(limits -max_total_time=${SECONDS} -seed=0)
else()
    set(limits -runs=${RUNS} -seed=1)
    file(REMOVE_RECURSE ${CORPUS})
endif()
file(MAKE_DIRECTORY ${CORPUS})
set(seeds)
foreach(folder IN LISTS SEEDS)
    foreach(glob IN LISTS SEED_GLOBS)
        file(GLOB found ${folder}/${glob})
        list(APPEND seeds ${found})
    endforeach()
endforeach()
file(COPY ${seeds} DESTINATION ${CORPUS})
set(ENV{ASAN_OPTIONS} "abort_on_error=1:detect_leaks=1")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
get_filename_component(name ${FUZZER} NAME)
execute_process(
    COMMAND ${FUZZER} ${limits} -max_len=${MAX_LEN} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${CORPUS}
    WORKING_DIRECTORY ${CORPUS}/..
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}); the input that failed is in ${CORPUS}/..")
endif()
