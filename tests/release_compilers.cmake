# SPDX-License-Identifier: MIT
#
# cmake -P release_compilers.cmake
#
# A release is built for every row of the table of architectures, each
# with its own cross compiler, and the Windows programs with MinGW-w64:
# this skips, naming every one that is missing and the packages that bring
# them, where the whole release cannot be built here.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/HeapfillArchitectures.cmake)
heapfill_architecture_names(processors)
set(needed x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64)
foreach(processor IN LISTS processors)
    heapfill_architecture(${processor} arch)
    if(NOT arch_TRIPLET STREQUAL "-")
        list(APPEND needed ${arch_TRIPLET}-g++:${arch_COMPILER_PACKAGE})
    endif()
endforeach()
set(programs "")
set(packages "")
set(missing_programs "")
set(missing_packages "")
foreach(compiler IN LISTS needed)
    string(REPLACE ":" ";" compiler ${compiler})
    list(GET compiler 0 program)
    list(GET compiler 1 package)
    list(APPEND programs ${program})
    string(MAKE_C_IDENTIFIER ${program} id)
    find_program(${id} NAMES ${program})
    if(NOT ${id})
        list(APPEND missing_programs ${program})
        list(APPEND missing_packages ${package})
    endif()
endforeach()
list(JOIN programs ", " programs)
if(missing_programs)
    list(JOIN missing_programs ", " missing)
    list(JOIN missing_packages " " install)
    message("SKIP: the whole release needs ${programs}; missing here: ${missing} "
        "(apt-get install ${install})")
    return()
endif()
message("every compiler the release needs is here: ${programs}")
