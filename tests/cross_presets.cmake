# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P cross_presets.cmake
#
# The cross presets that are checked in are the ones the table of
# architectures makes: a row without its presets, or presets without their
# row, fail here; and the documents that list the presets and the
# platforms (docs/building.md, README.md) name every one.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK_DIR})
set(made ${WORK_DIR}/HeapfillCrossPresets.json)
execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT=${made} -P ${SOURCE_DIR}/cmake/presets/HeapfillPresets.cmake
    COMMAND_ERROR_IS_FATAL ANY)
set(kept ${SOURCE_DIR}/cmake/presets/HeapfillCrossPresets.json)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${made} ${kept} RESULT_VARIABLE differ)
if(differ)
    execute_process(COMMAND diff -u ${kept} ${made})
    message(FATAL_ERROR "cmake/presets/HeapfillCrossPresets.json is not what the table of architectures "
        "makes: run `cmake -P cmake/presets/HeapfillPresets.cmake` and commit the file")
endif()
message("the cross presets are the table's")

# And docs/building.md's table of presets names every configure preset
# there is (a cross row's as ARCH, "and each `-static`").
set(names "")
foreach(file CMakePresets.json cmake/presets/HeapfillBasePresets.json cmake/presets/HeapfillCrossPresets.json)
    file(READ ${SOURCE_DIR}/${file} json)
    string(JSON count ERROR_VARIABLE none LENGTH "${json}" configurePresets)
    if(none)
        continue()
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON hidden ERROR_VARIABLE shown GET "${json}" configurePresets ${i} hidden)
        if(shown OR NOT hidden)
            string(JSON name GET "${json}" configurePresets ${i} name)
            list(APPEND names ${name})
        endif()
    endforeach()
endforeach()
file(STRINGS ${SOURCE_DIR}/docs/building.md rows REGEX "^\\| `")
set(unnamed "")
foreach(name IN LISTS names)
    string(REGEX REPLACE "-static$" "" base "${name}")
    set(found FALSE)
    foreach(row IN LISTS rows)
        if(row MATCHES "`${name}`" OR (NOT base STREQUAL name AND row MATCHES "`${base}`.*each `-static`"))
            set(found TRUE)
        endif()
    endforeach()
    if(NOT found)
        list(APPEND unnamed ${name})
    endif()
endforeach()
if(unnamed)
    message(FATAL_ERROR "docs/building.md's table of presets does not name: ${unnamed}")
endif()
list(LENGTH names count)
message("docs/building.md names all ${count} presets")

# README's platforms are the table's rows: each named, and each that has no
# kernel guest named among those the kernel guests leave out ("all but A"
# or "all but A, B and C").
file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX MATCH "\n## Platforms\n[^#]*" platforms "${readme}")
string(REPLACE "x86-64" "x86_64" platforms "${platforms}")
string(REGEX REPLACE "[ \n]+" " " platforms "${platforms}")
string(REGEX MATCHALL "all but [a-z0-9_]+((, | and )[a-z0-9_]+)*" left_out "${platforms}")
string(REGEX REPLACE "all but |, | and " ";" left_out "${left_out}")
include(${SOURCE_DIR}/cmake/HeapfillArchitectures.cmake)
heapfill_architecture_names(rows)
set(missing "")
foreach(row IN LISTS rows)
    heapfill_architecture(${row} arch)
    if(NOT platforms MATCHES "${row}")
        list(APPEND missing "${row}")
    elseif(arch_KERNEL STREQUAL "-" AND NOT row IN_LIST left_out)
        list(APPEND missing "${row} (among those with no kernel guest: all but ...)")
    elseif(NOT arch_KERNEL STREQUAL "-" AND row IN_LIST left_out)
        list(APPEND missing "${row} (as having a kernel guest, not among the \"all but\")")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "README.md's Platforms does not name: ${missing}")
endif()
message("README.md's Platforms names every row of the table of architectures")
