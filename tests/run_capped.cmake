# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=... -DEMULATOR=... -P run_capped.cmake
#
# One run of a cross-built program through its emulator (which holds the
# address-space cap): one "Allocated" line or more carrying 500, 1000, ...,
# then the failure line repeating the last figure, each line ending in
# CR LF; exit status 0; nothing on stderr.
cmake_minimum_required(VERSION 3.25)

# Through a file and compared as hex: execute_process and file(READ) would
# both turn CR LF into LF.
get_filename_component(name ${PROGRAM} NAME)
set(out_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.out)
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
    RESULT_VARIABLE status OUTPUT_FILE ${out_file} ERROR_VARIABLE err)
file(READ ${out_file} out)
file(READ ${out_file} out_hex HEX)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}\n${out}${err}")
endif()
if(NOT err STREQUAL "")
    message(FATAL_ERROR "wrote to stderr:\n${err}")
endif()

string(REGEX MATCHALL "Allocated: " reports "${out}")
list(LENGTH reports blocks)
if(blocks EQUAL 0)
    message(FATAL_ERROR "not one block granted under the cap:\n${out}")
endif()
set(expected "")
foreach(k RANGE 1 ${blocks})
    math(EXPR figure "${k} * 500")
    string(APPEND expected "Allocated: ${figure}MB\r\n")
endforeach()
string(APPEND expected "Malloc failed at ${figure}MB\r\n")
string(HEX "${expected}" expected_hex)
if(NOT out_hex STREQUAL expected_hex)
    message(FATAL_ERROR "expected (hex):\n${expected_hex}\ngot:\n${out_hex}")
endif()
message(STATUS "reached ${figure}MB")
