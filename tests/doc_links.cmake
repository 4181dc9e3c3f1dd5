# SPDX-License-Identifier: MIT
# Every relative link and image in README.md and docs/*.md must name a file
# or folder beside it (an anchor after the name is not checked), and every
# file of the tree they name in code (`tests/...`) must be there.
#
#   cmake -DSOURCE_DIR=DIR -P doc_links.cmake
#       the documents of the tree in DIR
#   cmake -DBUILD_DIR=DIR -DWORK_DIR=DIR -P doc_links.cmake
#       the documents as the build in BUILD_DIR installs them, into WORK_DIR
if(BUILD_DIR)
    file(REMOVE_RECURSE ${WORK_DIR})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE readme ${WORK_DIR}/README.md)
    list(LENGTH readme count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "the installed tree holds ${count} README.md files")
    endif()
    get_filename_component(SOURCE_DIR ${readme} DIRECTORY)
endif()
file(GLOB documents ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs/*.md)
set(broken "")
set(checked 0)
foreach(document IN LISTS documents)
    file(READ ${document} text)
    # Square brackets and semicolons have meanings in a CMake list; the
    # link syntax survives without them.
    string(REPLACE "[" "{" text "${text}")
    string(REPLACE "]" "}" text "${text}")
    string(REPLACE ";" "," text "${text}")
    get_filename_component(base ${document} DIRECTORY)
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${document})
    # [text](target) and ![alt](target), where target has no scheme.
    string(REGEX MATCHALL "}\\([^)# ]+[^)]*\\)" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^}\\(([^)# ]+).*\\)$" "\\1" target "${link}")
        if(target MATCHES "^[a-z]+:")
            continue()
        endif()
        math(EXPR checked "${checked} + 1")
        if(NOT EXISTS ${base}/${target})
            string(APPEND broken "  ${shown}: ${target}\n")
        endif()
    endforeach()
    # A file of the tree a document names in code, `tests/...` and the
    # like, is there too (in the tree only: not every one is installed).
    if(NOT BUILD_DIR)
        string(REGEX MATCHALL "`(src|tests|bench|harness|cmake|deploy|docs|man|tools|\\.ci)/[^` *]+`"
            named "${text}")
        foreach(name IN LISTS named)
            string(REGEX REPLACE "^`(.*)`$" "\\1" name "${name}")
            string(REGEX REPLACE "/$" "" name "${name}")
            if(name MATCHES "[A-Z][A-Z]|\\.\\.\\.")
                continue() # a pattern, build/<preset>/... or tests/guest/.../
            endif()
            math(EXPR checked "${checked} + 1")
            if(NOT EXISTS ${SOURCE_DIR}/${name})
                string(APPEND broken "  ${shown}: names ${name}\n")
            endif()
        endforeach()
    endif()
endforeach()
if(BUILD_DIR)
    file(REMOVE_RECURSE ${WORK_DIR})
endif()
if(broken)
    message(FATAL_ERROR "links to files that do not exist, in ${SOURCE_DIR}:\n${broken}")
endif()
if(checked EQUAL 0)
    message(FATAL_ERROR "no relative link found in ${SOURCE_DIR}")
endif()
message(STATUS "${checked} relative links in ${SOURCE_DIR}, all to files beside them")
