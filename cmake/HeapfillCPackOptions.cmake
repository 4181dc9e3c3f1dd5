# SPDX-License-Identifier: MIT
#
# Read by cpack as it starts: the packages' time stamps come from the
# source's own time, which the DEB generator takes from SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_HEAPFILL_SOURCE_DATE_EPOCH STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HEAPFILL_SOURCE_DATE_EPOCH}")
endif()

# A cross build's .deb: the C library's version is the newest GLIBC_x.y
# that the programs name among the symbol versions they need, as Debian's
# own symbols file for the C library maps them.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_HEAPFILL_PROGRAMS)
    set(newest 0)
    foreach(program IN LISTS CPACK_HEAPFILL_PROGRAMS)
        execute_process(COMMAND ${CPACK_HEAPFILL_READELF} --version-info ${program}
            OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)+" versions "${versions}")
        foreach(version IN LISTS versions)
            string(REPLACE "GLIBC_" "" version ${version})
            if(version VERSION_GREATER newest)
                set(newest ${version})
            endif()
        endforeach()
    endforeach()
    if(newest VERSION_EQUAL 0)
        message(FATAL_ERROR "no GLIBC symbol version found in ${CPACK_HEAPFILL_PROGRAMS}")
    endif()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
