# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=TREE -P contributing_map.cmake
#
# CONTRIBUTING.md is the map of the tree: every folder that holds a file of
# the tree is in its table of folders, and every folder and file it names
# in backticks with a slash, or in its table, is there.  Where the tree's
# own files cannot be told from the rest (a plain archive), every folder
# but the builds' is taken as the tree's.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/HeapfillTreeFiles.cmake)
file(READ ${SOURCE_DIR}/CONTRIBUTING.md map)
string(REPLACE ";" "," map "${map}") # read as text, not as a CMake list

heapfill_tree_files(${SOURCE_DIR} files why)
if(why)
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
    list(FILTER files EXCLUDE REGEX "^(build|\\.git)/")
endif()
set(folders "")
foreach(file IN LISTS files)
    get_filename_component(folder ${file} DIRECTORY)
    if(folder STREQUAL "")
        set(folder ".")
    endif()
    list(APPEND folders ${folder})
endforeach()
list(REMOVE_DUPLICATES folders)

set(failures "")
foreach(folder IN LISTS folders)
    if(NOT map MATCHES "\n\\| `${folder}/` \\|")
        string(APPEND failures "  the folder ${folder}/ is not in the table of folders\n")
    endif()
endforeach()

# Every path it names: a table row's folder, and any `name/...` in backticks.
string(REGEX MATCHALL "`[^` ]*/[^` ]*`" named "${map}")
foreach(path IN LISTS named)
    string(REGEX REPLACE "^`(.*)`$" "\\1" path "${path}")
    if(path MATCHES "[A-Z][A-Z][A-Z]|^build/")
        continue() # a placeholder (GUEST), or what a build makes
    endif()
    if(NOT EXISTS ${SOURCE_DIR}/${path})
        string(APPEND failures "  it names ${path}, which is not in the tree\n")
    endif()
endforeach()

# Every file a row of the table names, in its folder.
string(REGEX MATCHALL "\n\\| `[^`]*/` \\|[^\n]*" rows "${map}")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n\\| `([^`]*)/` \\|.*" "\\1" folder "${row}")
    string(REGEX REPLACE "^\n\\| `[^`]*/` \\|" "" said "${row}")
    string(REGEX MATCHALL "`[^`/* ]+\\.[^`/* ]+`" names "${said}")
    foreach(name IN LISTS names)
        string(REGEX REPLACE "^`(.*)`$" "\\1" name "${name}")
        if(NOT EXISTS ${SOURCE_DIR}/${folder}/${name})
            string(APPEND failures "  the row of ${folder}/ names ${name}, which is not there\n")
        endif()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "CONTRIBUTING.md is not the map of this tree:\n${failures}")
endif()
list(LENGTH folders count)
message("CONTRIBUTING.md maps all ${count} folders of the tree")
