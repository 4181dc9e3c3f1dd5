# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=TREE [-DBUILD_DIR=BUILD] -P contributing_map.cmake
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
    if(path MATCHES "[A-Z][A-Z][A-Z]|^build/|\\*")
        continue() # a placeholder (GUEST), what a build makes, or tests' names
    endif()
    if(path MATCHES "^[A-Z][A-Za-z]*/[A-Z][A-Za-z]*\\.[A-Z][A-Za-z]*$")
        list(APPEND named_tests ${path}) # a test's name, held to the build's below
        continue()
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
# Every test a row names is made by its file: a GoogleTest suite is one of
# its file's TEST, TEST_F or TEST_P, and any other test is named in
# tests/CMakeLists.txt, which makes it (a guest's tests by their prefix).
# Each name is also a pattern of test names, with its row's labels, which
# the build's tests are matched against below.
string(REGEX MATCHALL "\n\\| `[^\n]*\\| `[^`]*` \\| [a-z, ]+ \\|[^\n]*" test_rows "${map}")
file(READ ${SOURCE_DIR}/tests/CMakeLists.txt made)
set(patterns "")
foreach(row IN LISTS test_rows)
    string(REGEX REPLACE "^\n\\| ([^|]*) \\| `([^`]*)` \\| ([a-z, ]+) \\|.*" "\\1|\\2|\\3" parts "${row}")
    string(REPLACE "|" ";" parts "${parts}")
    list(GET parts 0 names)
    list(GET parts 1 file)
    list(GET parts 2 labels)
    string(REPLACE " " "" labels "${labels}")
    set(found FALSE)
    if(EXISTS ${SOURCE_DIR}/${file}) # the check of every path says where not
        set(found TRUE)
        file(READ ${SOURCE_DIR}/${file} source)
    endif()
    string(REGEX MATCHALL "`[^`]+`" names "${names}")
    foreach(name IN LISTS names)
        string(REGEX REPLACE "^`(.*)`$" "\\1" name "${name}")
        # Names are of letters, digits, _ - / and . (escaped), and *.
        string(REPLACE "." "\\." regex "${name}")
        string(REPLACE "*" ".*" regex "${regex}")
        set(labels_of_${regex} "${labels}")
        list(APPEND patterns "${regex}")
        if(NOT found)
            continue()
        elseif(name MATCHES "^([^.]*/)?([A-Za-z]+)\\.")
            set(suite ${CMAKE_MATCH_2})
            if(NOT source MATCHES "TEST(_[FP])?\\(${suite},")
                string(APPEND failures "  the table of tests names ${name}, which ${file} does not make\n")
            endif()
        else()
            string(REGEX REPLACE "_?\\*$" "" base "${name}")
            string(FIND "${made}" "${base}" at)
            if(at EQUAL -1)
                string(APPEND failures
                    "  the table of tests names ${name}, which tests/CMakeLists.txt does not make\n")
            endif()
        endif()
    endforeach()
endforeach()

# Every test of the build's folder BUILD_DIR has its row in the table of
# tests, the first whose pattern matches its name, with its labels; and
# every test the page names by a whole name is one of them.
if(BUILD_DIR)
    include(${CMAKE_CURRENT_LIST_DIR}/test_listing.cmake)
    heapfill_test_listing(${BUILD_DIR} listing count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        set(test_LABELS "[]")
        heapfill_test_properties(listing ${i} test)
        string(REGEX REPLACE "  # GetParam.*" "" name "${test_name}")
        set(labels "")
        string(JSON value_count LENGTH "${test_LABELS}")
        if(value_count GREATER 0)
            math(EXPR value_last "${value_count} - 1")
            foreach(v RANGE ${value_last})
                string(JSON label GET "${test_LABELS}" ${v})
                list(APPEND labels ${label})
            endforeach()
        endif()
        list(JOIN labels "," labels)
        string(REGEX REPLACE "/[^/.]*$" "" instantiated "${name}")
        list(REMOVE_ITEM named_tests "${name}" "${instantiated}")
        set(row "")
        foreach(regex IN LISTS patterns)
            if(name MATCHES "^${regex}$")
                set(row "${regex}")
                break()
            endif()
        endforeach()
        if(row STREQUAL "")
            string(APPEND failures "  the test ${name} has no row in the table of tests\n")
        else()
            if(NOT labels STREQUAL labels_of_${row})
                string(APPEND failures
                    "  the test ${name} is labelled ${labels}, its row says ${labels_of_${row}}\n")
            endif()
        endif()
    endforeach()
    foreach(test IN LISTS named_tests)
        string(APPEND failures "  it names the test ${test}, which the build does not make\n")
    endforeach()
endif()

if(failures)
    message(FATAL_ERROR "CONTRIBUTING.md is not the map of this tree:\n${failures}")
endif()
list(LENGTH folders count)
message("CONTRIBUTING.md maps all ${count} folders of the tree")
