# Included by the fuzz targets' project (tests/fuzz, see tv_add_fuzz_targets),
# which clang builds apart from the tree.
#
# tv_fuzz_executable(<name> SOURCES <file>... [GENERATED <file>...] [LIBS <lib>...] [MOC])
# A C++23 libFuzzer executable with AddressSanitizer and UndefinedBehaviorSanitizer
# over sources of the tree (TV_SOURCE_DIR), headers included from the root
# as in the tree. GENERATED sources come from the tree's build folder
# (TV_BINARY_DIR), whose generated headers are found the same way; nobody may
# change them, so they are compiled without warnings. MOC runs Qt's moc over
# the sources, for those that declare QObjects of their own.
#
# tv_fuzz_library(<name> SOURCES <file>... [GENERATED <file>...] [LIBS <lib>...] [MOC])
# The same instrumentation for sources that several targets compile: built
# once as a static library, which a target names among its LIBS.
function(tv_fuzz_compile name)
    cmake_parse_arguments(ARG "MOC" "" "SOURCES;GENERATED;LIBS" ${ARGN})
    target_sources(${name} PRIVATE ${ARG_SOURCES} ${ARG_GENERATED})
    set_target_properties(${name} PROPERTIES CXX_STANDARD 23 CXX_STANDARD_REQUIRED ON AUTOMOC ${ARG_MOC})
    target_include_directories(${name} PUBLIC ${TV_SOURCE_DIR} ${TV_BINARY_DIR}/generated ${TV_BINARY_DIR})
    if(ARG_GENERATED)
        set_source_files_properties(${ARG_GENERATED} TARGET_DIRECTORY ${name} PROPERTIES COMPILE_OPTIONS "-w")
    endif()
    # Line tables are all a sanitizer's report needs to name the line; full
    # debug information made a sixth of the project's compile time.
    target_compile_options(${name} PRIVATE
        -Wall -Wextra -Werror -gline-tables-only -O1 -fno-omit-frame-pointer
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

function(tv_fuzz_executable name)
    add_executable(${name})
    tv_fuzz_compile(${name} ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

function(tv_fuzz_library name)
    add_library(${name} STATIC)
    tv_fuzz_compile(${name} ${ARGN})
endfunction()
