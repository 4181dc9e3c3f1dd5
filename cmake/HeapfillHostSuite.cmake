# SPDX-License-Identifier: MIT
#
# A cross build's programs are tested by the same suite as a native build's.
# The suite runs on the build machine, so tests/ is configured on its own,
# on the side, against this build's folder; ctest here runs its tests.  It
# starts the programs through the emulator this build names (qemu-user),
# or Wine for Windows programs.  Its test programs are built with the build
# machine's compiler, or, where HEAPFILL_HOST_SUITE names a native build of
# this tree whose tests were built, taken from there: they read all they
# need to know of the programs when they run, so one build of them serves
# every cross build.
include(ExternalProject)
set(HEAPFILL_HOST_SUITE "" CACHE PATH
    "A native build of this tree whose test programs the suite runs, instead of building its own")
set(host_dir ${PROJECT_BINARY_DIR}/host-tests)
set(from_native "")
if(HEAPFILL_HOST_SUITE)
    cmake_path(ABSOLUTE_PATH HEAPFILL_HOST_SUITE NORMALIZE OUTPUT_VARIABLE from_native)
endif()
ExternalProject_Add(host_suite
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests
    BINARY_DIR ${host_dir}
    CMAKE_ARGS -DHEAPFILL_TESTED_DIR=${PROJECT_BINARY_DIR} -DHEAPFILL_SUITE_FROM=${from_native}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    DEPENDS heapfill heapfill_alt)
set(include_file ${PROJECT_BINARY_DIR}/host_suite.cmake)
file(WRITE ${include_file} "subdirs(\"${host_dir}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
# ctest reads what it does before and after the tests (the list of what
# skipped) from the top of the build only.
file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake "include(\"${host_dir}/CTestCustom.cmake\" OPTIONAL)\n")
