# SPDX-License-Identifier: MIT
#
# Packages of the same commit are the same bytes wherever and whenever they
# are made: every file in them carries the time of SOURCE_DATE_EPOCH, or,
# where none is set, of the commit itself, which a tree unpacked from the
# source tarball reads from the tarball's .heapfill-source.  A tree with
# neither git nor that file (a plain archive, whose every file carries the
# commit's time; a copy of a checkout; a checkout where git is not
# installed) takes the time of its newest file, so that its packages too
# are the same bytes each time they are made from it.  Sets
# HEAPFILL_SOURCE_DATE_EPOCH, and HEAPFILL_REVISION to the commit where it
# is known (empty otherwise).
set(HEAPFILL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(HEAPFILL_REVISION "")
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
    find_package(Git QUIET)
endif()
if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct%n%H
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
        string(REPLACE "\n" ";" commit "${commit}")
        list(GET commit 0 commit_time)
        list(GET commit 1 HEAPFILL_REVISION)
        if(HEAPFILL_SOURCE_DATE_EPOCH STREQUAL "")
            set(HEAPFILL_SOURCE_DATE_EPOCH ${commit_time})
        endif()
    endif()
endif()
if(HEAPFILL_REVISION STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.heapfill-source)
    file(STRINGS ${PROJECT_SOURCE_DIR}/.heapfill-source source REGEX "^(epoch|revision) ")
    foreach(line IN LISTS source)
        if(line MATCHES "^epoch ([0-9]+)$" AND HEAPFILL_SOURCE_DATE_EPOCH STREQUAL "")
            set(HEAPFILL_SOURCE_DATE_EPOCH ${CMAKE_MATCH_1})
        elseif(line MATCHES "^revision (.+)$")
            set(HEAPFILL_REVISION ${CMAKE_MATCH_1})
        endif()
    endforeach()
endif()
if(HEAPFILL_SOURCE_DATE_EPOCH STREQUAL "")
    # Builds and a checkout's history are no part of the tree.
    file(GLOB top LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/*  ${PROJECT_SOURCE_DIR}/.*)
    list(FILTER top EXCLUDE REGEX "/(\\.git|build|\\.|\\.\\.)$")
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${PROJECT_BINARY_DIR} NORMALIZE in_tree)
    if(in_tree)
        cmake_path(RELATIVE_PATH PROJECT_BINARY_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE build)
        string(REGEX REPLACE "/.*" "" build "${build}")
        list(REMOVE_ITEM top ${PROJECT_SOURCE_DIR}/${build})
    endif()
    set(newest 0)
    foreach(entry IN LISTS top)
        set(files ${entry})
        if(IS_DIRECTORY ${entry})
            file(GLOB_RECURSE files ${entry}/*)
        endif()
        foreach(file IN LISTS files)
            file(TIMESTAMP ${file} time "%s" UTC)
            if(time GREATER newest)
                set(newest ${time})
            endif()
        endforeach()
    endforeach()
    set(HEAPFILL_SOURCE_DATE_EPOCH ${newest})
    message(STATUS "Neither git nor a source tarball's record dates this tree: its packages "
        "carry the time of its newest file, ${newest}")
endif()
