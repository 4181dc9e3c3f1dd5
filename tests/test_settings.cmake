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
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} --show-only=json-v1
    OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(JSON count LENGTH "${listing}" tests)
math(EXPR last "${count} - 1")
set(failures "")
foreach(i RANGE ${last})
    string(JSON name GET "${listing}" tests ${i} name)
    set(has_labels FALSE)
    set(has_timeout FALSE)
    set(has_skip_dir FALSE)
    string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${i} properties)
    if(NOT none)
        string(JSON properties_count LENGTH "${properties}")
        math(EXPR properties_last "${properties_count} - 1")
        foreach(p RANGE ${properties_last})
            string(JSON property GET "${properties}" ${p} name)
            string(JSON value GET "${properties}" ${p} value)
            if(property STREQUAL "LABELS" AND NOT value STREQUAL "[]")
                set(has_labels TRUE)
            elseif(property STREQUAL "TIMEOUT" AND value GREATER 0)
                set(has_timeout TRUE)
            elseif(property STREQUAL "ENVIRONMENT" AND value MATCHES "\"HEAPFILL_SKIP_DIR=")
                set(has_skip_dir TRUE)
            endif()
        endforeach()
    endif()
    foreach(setting labels timeout skip_dir)
        if(NOT has_${setting})
            string(APPEND failures "  ${name} has no ${setting}\n")
        endif()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "tests without the settings their definitions give them:\n${failures}")
endif()
message("all ${count} tests have their labels, a timeout and the skip record's environment")
