# Included by the fuzz targets' own projects (see tv_add_fuzz_test), which
# clang builds apart from the tree.
#
# tv_fuzz_executable(<name> SOURCES <file>... [GENERATED <file>...] [LIBS <lib>...])
# A C++23 libFuzzer executable with AddressSanitizer and UndefinedBehaviorSanitizer
# over sources of the tree (TV_SOURCE_DIR), headers included from the root
# as in the tree. GENERATED sources come from the tree's build folder
# (TV_BINARY_DIR), whose generated headers are found the same way; nobody may
# change them, so they are compiled without warnings.
function(tv_fuzz_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;GENERATED;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_GENERATED})
    set_target_properties(${name} PROPERTIES CXX_STANDARD 23 CXX_STANDARD_REQUIRED ON)
    target_include_directories(${name} PRIVATE ${TV_SOURCE_DIR} ${TV_BINARY_DIR}/generated ${TV_BINARY_DIR})
    if(ARG_GENERATED)
        set_source_files_properties(${ARG_GENERATED} PROPERTIES COMPILE_OPTIONS "-w")
    endif()
    target_compile_options(${name} PRIVATE
        -Wall -Wextra -Werror -g -O1 -fno-omit-frame-pointer
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
