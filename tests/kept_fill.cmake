# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE=src/main.cpp -P kept_fill.cmake
#
# No block is ever read back, so an optimiser may drop a block's fill as a
# dead store, and the request with it, and the program would report memory
# it never took.  This compiles the program's source with every compiler
# the programs are built with that is here (GCC and Clang, for Linux and
# for Windows), at every optimisation level, and fails unless each object
# still calls malloc: a block asked for is observable, and so are the
# bytes written to it, which the runs of the built programs read back.
# (Whether memset is called is no sign: GCC at -Os writes the block with
# an instruction of its own.)  Clang's Windows build is the one that drops
# the request and the fill once nothing makes a block's address observable
# (on Linux the call that backs a block keeps it), and it is linked only in
# a CI stage of its own: compiling to an object needs no linker, so the
# fast lane sees it too.  A compiler that is not here is skipped, saying
# so.
cmake_minimum_required(VERSION 3.25)
set(mingw x86_64-w64-mingw32)
find_program(gxx NAMES g++)
find_program(clangxx NAMES clang++)
find_program(mingw_gxx NAMES ${mingw}-g++)
find_program(nm NAMES nm)
find_program(mingw_nm NAMES ${mingw}-nm)

# Clang for Windows takes the C++ headers of MinGW-w64's GCC, as the
# Clang build of the Windows programs does.
set(mingw_headers "")
if(mingw_gxx)
    execute_process(COMMAND ${mingw_gxx} -E -x c++ -v /dev/null
        OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)End of search list.*" "\\1"
        search "${search}")
    string(REGEX MATCHALL "[^\n ]+" search "${search}")
    foreach(dir IN LISTS search)
        if(dir MATCHES "/c\\+\\+(/|$)")
            list(APPEND mingw_headers -isystem ${dir})
        endif()
    endforeach()
endif()

set(skipped "")
set(failed "")
set(object ${CMAKE_CURRENT_BINARY_DIR}/kept_fill.o)

# try(NAME COMPILER NM [FLAGS...]): every level of one compiler.
function(try name compiler symbols)
    if(NOT compiler OR NOT symbols)
        set(skipped ${skipped} "${name}" PARENT_SCOPE)
        return()
    endif()
    foreach(level -O0 -O1 -O2 -Os -O3)
        execute_process(COMMAND ${compiler} ${ARGN} ${level} -std=c++17
                -DHEAPFILL_PROGRAM="heapfill" -DHEAPFILL_VERSION="0" -c ${SOURCE} -o ${object}
            RESULT_VARIABLE status ERROR_VARIABLE errors)
        if(NOT status EQUAL 0)
            list(APPEND failed "${name} ${level} does not compile it: ${errors}")
            continue()
        endif()
        execute_process(COMMAND ${symbols} --undefined-only ${object}
            OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
        if(NOT undefined MATCHES "U malloc\n")
            list(APPEND failed "${name} ${level} drops every request of a block (malloc)")
        endif()
    endforeach()
    file(REMOVE ${object})
    message("${name}: tried at -O0, -O1, -O2, -Os and -O3")
    set(failed ${failed} PARENT_SCOPE)
endfunction()

try("GCC for Linux" "${gxx}" "${nm}")
try("Clang for Linux" "${clangxx}" "${nm}")
try("GCC for Windows" "${mingw_gxx}" "${mingw_nm}")
if(mingw_headers)
    try("Clang for Windows" "${clangxx}" "${mingw_nm}" --target=${mingw} ${mingw_headers})
else()
    list(APPEND skipped "Clang for Windows")
endif()
if(failed)
    list(JOIN failed "\n  " failed)
    message(FATAL_ERROR "the fill is not kept:\n  ${failed}")
endif()
if(skipped)
    list(JOIN skipped ", " skipped)
    message("SKIP PART: not here, so not tried: ${skipped} (apt-get install g++ clang "
        "g++-mingw-w64-x86-64)")
endif()
