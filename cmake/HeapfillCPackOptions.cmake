# SPDX-License-Identifier: MIT
#
# Read by cpack as it starts: the packages' time stamps come from the
# source's own time, which the DEB generator takes from SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_HEAPFILL_SOURCE_DATE_EPOCH STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HEAPFILL_SOURCE_DATE_EPOCH}")
endif()
