# Project-wide compile settings and the helpers that every folder uses.

add_library(tv_options INTERFACE)
target_compile_options(tv_options INTERFACE -Wall -Wextra)
if(TV_WERROR)
    target_compile_options(tv_options INTERFACE -Werror)
endif()
# A unity build compiles a library's sources in batches, each batch one
# translation unit that includes them, which spares parsing the same Qt and
# QCoro headers once per source: the largest part of a cold build. GCC then
# takes the included sources for headers and would warn of every coroutine
# frame holding a type of the source's own anonymous namespace.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tv_options INTERFACE -Wno-subobject-linkage)
endif()
if(TV_SANITIZE)
    target_compile_options(tv_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tv_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(tv_options INTERFACE
    QT_NO_KEYWORDS_IN_HEADERS
    QT_NO_CAST_FROM_ASCII_IN_HEADERS
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# Headers are included from the repository root ("backend/db/Db.h"), so every
# include names the library it comes from.
target_include_directories(tv_options INTERFACE ${PROJECT_SOURCE_DIR})

# The program's identity, shared by every library that names it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/tvversion.h.in ${CMAKE_BINARY_DIR}/generated/tvversion.h @ONLY)
target_include_directories(tv_options INTERFACE ${CMAKE_BINARY_DIR}/generated)

# tv_add_library(<name> SOURCES ... [LIBS ...])
# One static library per area of the tree. LIBS are public: whoever links the
# library gets what its headers need.
function(tv_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC tv_options ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY TV_LIBRARIES ${name})
endfunction()

# tv_add_test(<name> SOURCES ... [LIBS ...] [ENVIRONMENT ...] [LABELS ...]
#             [X_DISPLAY])
# A QtTest executable that links the libraries it tests and runs under CTest.
# X_DISPLAY: its windows are real ones on the X server of the test run. Those
# tests take turns, since a window of one would take the keyboard focus or
# the tray of another. The X keyboard library hands strndup names without a
# terminating null together with their length, so ASan's strict string check
# (which reads past them) is off for them.
function(tv_add_test name)
    cmake_parse_arguments(ARG "X_DISPLAY" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tv_test_support ${ARG_LIBS})
    target_precompile_headers(${name} REUSE_FROM tv_test_pch)
    # The test's own code has no debug information, as the precompiled
    # headers it reuses: QtTest names a failure's file and line by itself, a
    # sanitizer's report still names the test's functions, and the libraries
    # under test keep their line tables. It was a tenth of a test's compile.
    target_compile_options(${name} PRIVATE -g0)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "${TV_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
    if(ARG_X_DISPLAY)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
            "QT_QPA_PLATFORM=xcb"
            "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1")
        # They start first: one at a time, they would otherwise follow the
        # rest of the run as a tail of their own.
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x_display COST 100)
    endif()
endfunction()

# The libraries made with tv_add_library must form a graph without cycles:
# static libraries that need each other link only by accident of order, and
# a cycle means two areas that can no longer be built, tested or replaced on
# their own. Call once, after every folder has been added; a cycle stops the
# configuration and names the libraries on it.
function(tv_check_library_graph)
    get_property(libraries GLOBAL PROPERTY TV_LIBRARIES)
    set_property(GLOBAL PROPERTY _TV_GRAPH_DONE "")
    foreach(library IN LISTS libraries)
        _tv_visit_library(${library} "")
    endforeach()
endfunction()

function(_tv_visit_library library path)
    if(library IN_LIST path)
        list(APPEND path ${library})
        list(JOIN path " -> " cycle)
        message(FATAL_ERROR "Library cycle: ${cycle}")
    endif()
    get_property(done GLOBAL PROPERTY _TV_GRAPH_DONE)
    if(library IN_LIST done)
        return()
    endif()
    get_property(libraries GLOBAL PROPERTY TV_LIBRARIES)
    get_target_property(links ${library} LINK_LIBRARIES)
    list(APPEND path ${library})
    foreach(link IN LISTS links)
        if(link IN_LIST libraries)
            _tv_visit_library(${link} "${path}")
        endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY _TV_GRAPH_DONE ${library})
endfunction()

# tv_generate_models(<library> TABLE <file> PREFIX <prefix> NAMESPACE <namespace>)
# The model classes of a generated REST client, written from its field table
# by cloud/runtime/genmodels.py into the build tree under the folder of the
# calling CMakeLists (so "cloud/bcloud/PXC_Invoice.h" is included like any
# other header), and added to the library.
function(tv_generate_models library)
    cmake_parse_arguments(ARG "" "TABLE;PREFIX;NAMESPACE" "" ${ARGN})
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(generator ${PROJECT_SOURCE_DIR}/cloud/runtime/genmodels.py)
    get_filename_component(table ${ARG_TABLE} ABSOLUTE)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(out ${CMAKE_BINARY_DIR}/generated/${folder})
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${generator} --table ${table} --prefix ${ARG_PREFIX} --list
        OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table} ${generator})
    list(TRANSFORM files PREPEND ${out}/)
    add_custom_command(
        OUTPUT ${files}
        COMMAND ${Python3_EXECUTABLE} ${generator} --table ${table} --prefix ${ARG_PREFIX}
                --namespace ${ARG_NAMESPACE} --include-dir ${folder} --out ${out}
        DEPENDS ${table} ${generator}
        COMMENT "Writing the ${ARG_NAMESPACE} models"
        VERBATIM)
    target_sources(${library} PRIVATE ${files})
endfunction()

# tv_generate_soap_client(<library> WSDL <file> NAMESPACE <namespace>
#                         [OPTIONS <kdwsdl2cpp option>...])
# A SOAP client generated from a WSDL of the project's own by kdwsdl2cpp,
# every class in the given C++ namespace, added to the library. OPTIONS go to
# the generator as they are (-no-sync, -keep-unused-types). The header
# lands in the build tree under the folder of the calling CMakeLists as
# "wsdl_<file name>.h", so "minfos/soap/wsdl_ScriptService.h" is included from
# the root like any other header. The generator may only read local files:
# a schema import it cannot resolve fails the build instead of fetching
# something from the network. Generated code is compiled without warnings,
# since nobody may change it.
function(tv_generate_soap_client library)
    cmake_parse_arguments(ARG "" "WSDL;NAMESPACE" "OPTIONS" ${ARGN})
    set(KSWSDL2CPP_OPTION -namespace ${ARG_NAMESPACE} -use-local-files-only ${ARG_OPTIONS})
    set(generated)
    KDSOAP_GENERATE_WSDL(generated ${ARG_WSDL})
    set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "-w")
    target_sources(${library} PRIVATE ${generated})
    target_include_directories(${library} PUBLIC ${CMAKE_BINARY_DIR})
endfunction()

# tv_add_fuzz_targets(PROJECT <dir> [DEPENDS <target>...])
# The libFuzzer targets: the project in <dir>, built with clang from the same
# system (libFuzzer comes with clang, the tree is built with g++) into
# TV_FUZZ_BINARY_DIR, every executable under its own name. It is handed the
# tree's root as TV_SOURCE_DIR and this build's folder as TV_BINARY_DIR,
# where the sources that the DEPENDS targets generate (models, SOAP clients)
# are found. One project for all of them: it is configured once, and what
# several targets compile is compiled once.
set(TV_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz/targets)
function(tv_add_fuzz_targets)
    cmake_parse_arguments(ARG "" "PROJECT" "DEPENDS" ${ARGN})
    find_program(TV_CLANGXX NAMES clang++ clang++-19 REQUIRED)
    include(ExternalProject)
    ExternalProject_Add(tv_fuzz_targets
        SOURCE_DIR ${ARG_PROJECT}
        BINARY_DIR ${TV_FUZZ_BINARY_DIR}
        CMAKE_ARGS
            -DCMAKE_CXX_COMPILER=${TV_CLANGXX}
            -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_UNITY_BUILD=${CMAKE_UNITY_BUILD}
            -DCMAKE_UNITY_BUILD_BATCH_SIZE=${CMAKE_UNITY_BUILD_BATCH_SIZE}
            -DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}
            -DTV_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DTV_BINARY_DIR=${CMAKE_BINARY_DIR}
        DEPENDS ${ARG_DEPENDS}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)
endfunction()

# tv_add_fuzz_test(<name> SEEDS <dir>... [SEED_GLOBS <glob>...] RUNS <n> [MAX_LEN <bytes>])
# The test of the fuzz target <name> (see tv_add_fuzz_targets): it runs the
# target for a fixed number of inputs from a fresh corpus seeded with the
# files that match the globs (default *.bin) in the seed folders;
# `./tv fuzz <name> [seconds]` runs the same for a time instead, on a corpus
# that is kept between such runs. See RunFuzzer.cmake.
function(tv_add_fuzz_test name)
    cmake_parse_arguments(ARG "" "RUNS;MAX_LEN" "SEEDS;SEED_GLOBS" ${ARGN})
    # RunFuzzer.cmake fills in what is not given. Commas, not semicolons:
    # the lists pass through the command line.
    list(JOIN ARG_SEEDS "," seeds)
    list(JOIN ARG_SEED_GLOBS "," globs)
    set(script ${CMAKE_BINARY_DIR}/fuzz/${name}.cmake)
    file(WRITE ${script}
        "set(FUZZER \"${TV_FUZZ_BINARY_DIR}/${name}\")\n"
        "set(SEEDS \"${seeds}\")\n"
        "set(SEED_GLOBS \"${globs}\")\n"
        "set(MAX_LEN \"${ARG_MAX_LEN}\")\n"
        "if(SECONDS)\n"
        "    set(CORPUS \"${CMAKE_CURRENT_BINARY_DIR}/${name}-long/corpus\")\n"
        "else()\n"
        "    set(CORPUS \"${CMAKE_CURRENT_BINARY_DIR}/${name}-run/corpus\")\n"
        "    set(RUNS ${ARG_RUNS})\n"
        "endif()\n"
        "include(\"${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake\")\n")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -P ${script})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
