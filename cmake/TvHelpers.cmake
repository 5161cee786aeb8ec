# Project-wide compile settings and the helpers that every folder uses.

add_library(tv_options INTERFACE)
target_compile_options(tv_options INTERFACE -Wall -Wextra)
if(TV_WERROR)
    target_compile_options(tv_options INTERFACE -Werror)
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

# The program's identity, shared by every library that names it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/tvversion.h.in ${CMAKE_BINARY_DIR}/generated/tvversion.h @ONLY)
target_include_directories(tv_options INTERFACE ${CMAKE_BINARY_DIR}/generated)

# tv_add_library(<name> SOURCES ... [LIBS ...])
# One static library per subsystem folder; its headers are found by file name.
function(tv_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC tv_options ${ARG_LIBS})
endfunction()

# tv_add_test(<name> SOURCES ... [LIBS ...] [ENVIRONMENT ...] [LABELS ...])
# A QtTest executable that links the libraries it tests and runs under CTest.
function(tv_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tv_test_support ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "${TV_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
endfunction()
