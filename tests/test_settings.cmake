# SPDX-License-Identifier: MIT
#
# cmake -DBUILD_DIR=BUILD -P test_settings.cmake
#
# Every test of the build in BUILD keeps the settings every test is given
# where it is defined (tests/CMakeLists.txt): a label, which puts it in a
# lane; a timeout, so that a hang ends it; and the environment that tells
# it where to note why it skipped.  A property set wrongly is dropped by
# CMake without a word (a list given where one value is taken, say), and
# the test then runs in no lane, for ever, or skips unlisted.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/test_listing.cmake)
heapfill_test_listing(${BUILD_DIR} listing count)
math(EXPR last "${count} - 1")
set(failures "")
foreach(i RANGE ${last})
    foreach(property LABELS TIMEOUT ENVIRONMENT)
        set(test_${property} "")
    endforeach()
    heapfill_test_properties(listing ${i} test)
    set(has_labels FALSE)
    set(has_timeout FALSE)
    set(has_skip_dir FALSE)
    if(NOT test_LABELS STREQUAL "" AND NOT test_LABELS STREQUAL "[]")
        set(has_labels TRUE)
    endif()
    if(test_TIMEOUT GREATER 0)
        set(has_timeout TRUE)
    endif()
    if(test_ENVIRONMENT MATCHES "\"HEAPFILL_SKIP_DIR=")
        set(has_skip_dir TRUE)
    endif()
    foreach(setting labels timeout skip_dir)
        if(NOT has_${setting})
            string(APPEND failures "  ${test_name} has no ${setting}\n")
        endif()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "tests without the settings their definitions give them:\n${failures}")
endif()
message("all ${count} tests have their labels, a timeout and the skip record's environment")
