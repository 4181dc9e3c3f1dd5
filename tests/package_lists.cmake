# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=... -P package_lists.cmake
#
cmake_minimum_required(VERSION 3.25)

# tools/packages is the one list of the Debian packages the project needs:
# README.md's first set-up command must install exactly its `run` line, the
# second exactly `run` and `test`, and every `apt-get install` in docs/
# only packages of the list.  (.ci/run installs from the file itself.)
file(STRINGS ${SOURCE_DIR}/tools/packages lines REGEX "^(run|test|ci): ")
foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z]+): (.*)$" _ "${line}")
    separate_arguments(${CMAKE_MATCH_1}_packages UNIX_COMMAND "${CMAKE_MATCH_2}")
endforeach()
set(failures "")

# The packages an `apt-get install` in TEXT names, in order.
function(installed_by text var)
    string(REGEX MATCH "apt-get install -y ([^&\n]*)" _ "${text}")
    separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_1}")
    list(FILTER words EXCLUDE REGEX "^(\\\\|-.*)$")
    set(${var} ${words} PARENT_SCOPE)
endfunction()

function(expect_same what actual expected)
    list(SORT actual)
    list(SORT expected)
    if(NOT actual STREQUAL expected)
        string(APPEND failures "  ${what} installs ${actual}\n    tools/packages says ${expected}\n")
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

file(READ ${SOURCE_DIR}/README.md readme)
foreach(marker run test)
    string(FIND "${readme}" "<!-- set-up: ${marker} -->" at)
    if(at EQUAL -1)
        string(APPEND failures "  README.md has no set-up marker for ${marker}\n")
        continue()
    endif()
    string(SUBSTRING "${readme}" ${at} 2000 after)
    installed_by("${after}" installed)
    set(expected ${run_packages})
    if(marker STREQUAL "test")
        list(APPEND expected ${test_packages})
    endif()
    expect_same("README.md's ${marker} command" "${installed}" "${expected}")
endforeach()

set(all ${run_packages} ${test_packages} ${ci_packages})
file(GLOB documents ${SOURCE_DIR}/docs/*.md)
foreach(document IN LISTS documents)
    file(READ ${document} text)
    string(REPLACE "\\\n" " " text "${text}")
    string(REGEX MATCHALL "apt-get install -y [^&\n]*" commands "${text}")
    foreach(command IN LISTS commands)
        installed_by("${command}" installed)
        foreach(package IN LISTS installed)
            if(NOT package IN_LIST all)
                get_filename_component(name ${document} NAME)
                string(APPEND failures "  docs/${name} installs ${package}, which tools/packages does not list\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "the package lists differ:\n${failures}")
endif()
list(LENGTH all count)
message(STATUS "README.md and docs/ install what tools/packages lists (${count} packages)")
