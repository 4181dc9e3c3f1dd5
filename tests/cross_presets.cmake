# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P cross_presets.cmake
#
# The cross presets that are checked in are the ones the table of
# architectures makes: a row without its presets, or presets without their
# row, fail here.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK_DIR})
set(made ${WORK_DIR}/HeapfillCrossPresets.json)
execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT=${made} -P ${SOURCE_DIR}/cmake/HeapfillPresets.cmake
    COMMAND_ERROR_IS_FATAL ANY)
set(kept ${SOURCE_DIR}/cmake/HeapfillCrossPresets.json)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${made} ${kept} RESULT_VARIABLE differ)
if(differ)
    execute_process(COMMAND diff -u ${kept} ${made})
    message(FATAL_ERROR "cmake/HeapfillCrossPresets.json is not what the table of architectures "
        "makes: run `cmake -P cmake/HeapfillPresets.cmake` and commit the file")
endif()
message("the cross presets are the table's")
