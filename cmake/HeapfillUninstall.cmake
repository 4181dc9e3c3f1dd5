# SPDX-License-Identifier: MIT
#
# What an install laid down, and its undoing.  CMake's install_manifest.txt
# is only the last install's, whatever its prefix was: a later install (a
# package's, the suite's) writes over it.  So each install keeps a record of
# its own, one for each place it installed to ($DESTDIR and the prefix), in
# the build's folder: every file and link it wrote, and every folder it
# made that was not there before.  The build's uninstall target undoes the
# install to its own prefix (in $DESTDIR, where one is set):
#
#   cmake --build build/default --target uninstall
#
# which runs this file as a script, with the record's folder and the prefix:
#
#   cmake -D RECORDS=DIR -D PREFIX=PATH -P HeapfillUninstall.cmake
#
# It removes what the record lists, and each folder of its own once empty,
# the deepest first; it leaves what others put beside them, and the record
# of an install that never was says so and changes nothing.
cmake_policy(VERSION 3.25)

# heapfill_install_record_file(RECORDS PLACE VAR): the record of PLACE.
function(heapfill_install_record_file records place var)
    string(MAKE_C_IDENTIFIER "${place}" name)
    set(${var} ${records}/${name}.txt PARENT_SCOPE)
endfunction()

# heapfill_record_install(RECORDS FOLDERS...): in an install's script,
# before its first file, note which of FOLDERS (relative to the prefix:
# where the files go, and their parents) are there already; and at its end,
# heapfill_record_install(RECORDS) writes the record.
macro(heapfill_record_install records)
    set(heapfill_place "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    if(${ARGC} GREATER 1)
        set(heapfill_folders_before "")
        set(heapfill_folders "")
        foreach(folder ${ARGN})
            list(APPEND heapfill_folders "${heapfill_place}/${folder}")
            if(IS_DIRECTORY "${heapfill_place}/${folder}")
                list(APPEND heapfill_folders_before "${heapfill_place}/${folder}")
            endif()
        endforeach()
    else()
        heapfill_install_record_file("${records}" "${heapfill_place}" heapfill_record)
        set(heapfill_lines "")
        if(EXISTS "${heapfill_record}")
            # What an earlier install to the same place laid down stays ours.
            file(STRINGS "${heapfill_record}" heapfill_lines)
        endif()
        foreach(folder IN LISTS heapfill_folders)
            if(NOT folder IN_LIST heapfill_folders_before AND NOT "folder ${folder}" IN_LIST heapfill_lines)
                list(APPEND heapfill_lines "folder ${folder}")
            endif()
        endforeach()
        foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
            list(APPEND heapfill_lines "file $ENV{DESTDIR}${file}")
        endforeach()
        list(REMOVE_DUPLICATES heapfill_lines)
        list(JOIN heapfill_lines "\n" heapfill_lines)
        file(WRITE "${heapfill_record}" "${heapfill_lines}\n")
    endif()
endmacro()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set(place "$ENV{DESTDIR}${PREFIX}")
    heapfill_install_record_file("${RECORDS}" "${place}" record)
    if(NOT EXISTS "${record}")
        message(FATAL_ERROR "nothing was installed into ${place} from this build (no ${record})")
    endif()
    file(STRINGS "${record}" lines)
    set(folders "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^file (.*)$")
            if(EXISTS "${CMAKE_MATCH_1}" OR IS_SYMLINK "${CMAKE_MATCH_1}")
                file(REMOVE "${CMAKE_MATCH_1}")
                message(STATUS "Removed: ${CMAKE_MATCH_1}")
            endif()
        elseif(line MATCHES "^folder (.*)$")
            list(APPEND folders "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    # The deepest first: a folder's own folders are longer names.
    list(SORT folders ORDER DESCENDING)
    foreach(folder IN LISTS folders)
        file(GLOB left "${folder}/*" "${folder}/.*")
        if(IS_DIRECTORY "${folder}" AND NOT left)
            file(REMOVE_RECURSE "${folder}")
            message(STATUS "Removed: ${folder}/")
        elseif(IS_DIRECTORY "${folder}")
            message(STATUS "Kept, not empty: ${folder}/")
        endif()
    endforeach()
    file(REMOVE "${record}")
endif()
