# SPDX-License-Identifier: MIT
#
# What every target of this tree shares, the programs' and the tests':
# included by the top-level project and by tests/ configured alone.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH HEAPFILL_TREE)

option(HEAPFILL_CLANG_TIDY "Check every source with clang-tidy as it is compiled" OFF)
if(HEAPFILL_CLANG_TIDY)
    find_program(HEAPFILL_CLANG_TIDY_EXE NAMES clang-tidy REQUIRED)
    # A .clang-tidy this clang-tidy cannot parse is not fatal to it: it says
    # so on stderr and checks with its defaults, and every build looks clean.
    execute_process(
        COMMAND ${HEAPFILL_CLANG_TIDY_EXE} --dump-config ${HEAPFILL_TREE}/src/main.cpp
        OUTPUT_QUIET ERROR_VARIABLE tidy_errors)
    if(tidy_errors MATCHES "Error parsing")
        message(FATAL_ERROR "clang-tidy cannot read ${HEAPFILL_TREE}/.clang-tidy:\n${tidy_errors}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HEAPFILL_TREE}/.clang-tidy)
endif()

# Options are chosen by the command line a compiler takes, not by its name:
# clang-cl takes cl's options, clang++ takes GCC's.  CMake names the style
# as the compiler's front-end variant; where it leaves that empty (for cl
# and GCC, which have one style only) the compiler is its own style.
if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC"
        OR (CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "MSVC"))
    set(HEAPFILL_CL_STYLE ON)
else()
    set(HEAPFILL_CL_STYLE OFF)
endif()

# How long a test may wait for its places in the tests' memory budget,
# beyond its own time, which its TIMEOUT allows: a test that makes several
# runs waits for each, and two suites at once on one machine (two CI runs)
# made such a test wait over 1000 s in all.
set(HEAPFILL_BUDGET_WAIT 1800)

# heapfill_target_defaults(TARGET)
#
# What every target of this tree shares: standard C++17 without extensions,
# warnings on, and clang-tidy when asked for.
function(heapfill_target_defaults target)
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD 17
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF)
    if(HEAPFILL_CL_STYLE)
        target_compile_options(${target} PRIVATE /W4)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    endif()
    if(HEAPFILL_CLANG_TIDY)
        set_target_properties(${target} PROPERTIES
            CXX_CLANG_TIDY "${HEAPFILL_CLANG_TIDY_EXE};--warnings-as-errors=*")
    endif()
endfunction()

