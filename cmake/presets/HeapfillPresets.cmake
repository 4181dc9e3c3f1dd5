# SPDX-License-Identifier: MIT
#
#   cmake -P cmake/presets/HeapfillPresets.cmake [-D OUTPUT=FILE]
#
# Writes the presets of every cross-built row of the table of architectures
# (cmake/HeapfillArchitectures.cmake) into cmake/presets/HeapfillCrossPresets.json,
# which CMakePresets.json includes: for each, ARCH and ARCH-static, each
# with its configure, build, test, package and workflow preset.  Presets
# cannot be computed when CMake reads them, so the file is made by this
# script and checked in; the test cross_presets fails when it is not what
# this script makes from the table.  Run it after adding a row.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../HeapfillArchitectures.cmake)
if(NOT OUTPUT)
    set(OUTPUT ${CMAKE_CURRENT_LIST_DIR}/HeapfillCrossPresets.json)
endif()

# The presets of one kind, each an object of the list `var`, joined.
function(json_list var)
    list(JOIN ${var} ",\n" text)
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

set(configure "")
set(build "")
set(test "")
set(package "")
set(workflow "")
heapfill_architecture_names(processors)
foreach(processor IN LISTS processors)
    heapfill_architecture(${processor} row)
    if(row_TRIPLET STREQUAL "-")
        continue()
    endif()
    set(byte_order ${row_BYTE_ORDER})
    list(APPEND configure "    {
      \"name\": \"${processor}\",
      \"displayName\": \"Linux ${processor} (${byte_order}-endian), cross-built with GCC (${row_COMPILER_PACKAGE}), run under ${row_QEMU}\",
      \"inherits\": \"base\",
      \"toolchainFile\": \"\${sourceDir}/cmake/HeapfillLinuxCross.cmake\",
      \"cacheVariables\": {
        \"HEAPFILL_ARCHITECTURE\": \"${processor}\"
      }
    }" "    {
      \"name\": \"${processor}-static\",
      \"displayName\": \"Linux ${processor}, both programs linked statically\",
      \"inherits\": \"${processor}\",
      \"cacheVariables\": {
        \"HEAPFILL_STATIC\": \"ON\"
      }
    }")
    foreach(name ${processor} ${processor}-static)
        list(APPEND build "    {
      \"name\": \"${name}\",
      \"configurePreset\": \"${name}\"
    }")
        list(APPEND test "    {
      \"name\": \"${name}\",
      \"inherits\": \"base\",
      \"configurePreset\": \"${name}\"
    }")
        if(name STREQUAL processor)
            set(generators "\"DEB\",\n        \"TGZ\"")
        else()
            set(generators "\"TGZ\",\n        \"RPM\"")
        endif()
        list(APPEND package "    {
      \"name\": \"${name}\",
      \"configurePreset\": \"${name}\",
      \"generators\": [
        ${generators}
      ]
    }")
        set(steps "")
        foreach(type configure build package test)
            list(APPEND steps "        {
          \"type\": \"${type}\",
          \"name\": \"${name}\"
        }")
        endforeach()
        json_list(steps)
        list(APPEND workflow "    {
      \"name\": \"${name}\",
      \"steps\": [
${steps}
      ]
    }")
    endforeach()
endforeach()
foreach(kind configure build test package workflow)
    json_list(${kind})
endforeach()

file(WRITE ${OUTPUT} "{
  \"version\": 6,
  \"include\": [
    \"HeapfillBasePresets.json\"
  ],
  \"configurePresets\": [
${configure}
  ],
  \"buildPresets\": [
${build}
  ],
  \"testPresets\": [
${test}
  ],
  \"packagePresets\": [
${package}
  ],
  \"workflowPresets\": [
${workflow}
  ]
}
")
