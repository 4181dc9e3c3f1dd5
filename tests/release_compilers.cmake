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
set(programs x86_64-w64-mingw32-g++)
heapfill_architecture_names(processors)
foreach(processor IN LISTS processors)
    heapfill_architecture(${processor} arch)
    if(NOT arch_TRIPLET STREQUAL "-")
        list(APPEND programs ${arch_TRIPLET}-g++)
    endif()
endforeach()
heapfill_release_compilers_missing(missing_programs missing_packages)
list(JOIN programs ", " programs)
if(missing_programs)
    list(JOIN missing_programs ", " missing)
    list(JOIN missing_packages " " install)
    message("SKIP: the whole release needs ${programs}; missing here: ${missing} "
        "(apt-get install ${install})")
    return()
endif()
message("every compiler the release needs is here: ${programs}")
