# SPDX-License-Identifier: MIT
# Every relative link and image in README.md and docs/*.md must name a file
# or folder of the tree; an anchor after the name is not checked.
#
#   cmake -DSOURCE_DIR=... -P doc_links.cmake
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
endforeach()
if(broken)
    message(FATAL_ERROR "links to files that do not exist:\n${broken}")
endif()
message(STATUS "${checked} relative links, all to files of the tree")
