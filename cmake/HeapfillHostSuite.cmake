# SPDX-License-Identifier: MIT
#
# A cross build's programs are tested by the same suite as a native build's.
# The suite runs on the build machine, so tests/ is configured on its own,
# on the side, with the build machine's compiler, against this build's
# folder; ctest here runs its tests.  It starts the programs through the
# emulator this build names (qemu-user), or Wine for Windows programs.
include(ExternalProject)
set(host_dir ${PROJECT_BINARY_DIR}/host-tests)
ExternalProject_Add(host_suite
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests
    BINARY_DIR ${host_dir}
    CMAKE_ARGS -DHEAPFILL_TESTED_DIR=${PROJECT_BINARY_DIR}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    DEPENDS heapfill heapfill_alt)
set(include_file ${PROJECT_BINARY_DIR}/host_suite.cmake)
file(WRITE ${include_file} "subdirs(\"${host_dir}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
