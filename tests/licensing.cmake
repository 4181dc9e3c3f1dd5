# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=... -DCOPYRIGHT=BUILD/doc/copyright -P licensing.cmake
#
# The tree's licensing is machine-readable and says one thing everywhere:
# `reuse lint` passes (every file's licence and copyright are stated, by
# .reuse/dep5 where a file has no header of its own); LICENSE is
# LICENSES/MIT.txt; .reuse/dep5's copyright is the licence's; and the
# packages' copyright file says the same, MIT under Debian's name, Expat.
cmake_minimum_required(VERSION 3.25)
set(failures "")

file(STRINGS ${SOURCE_DIR}/.reuse/dep5 dep5_copyright REGEX "^Copyright: ")
file(STRINGS ${SOURCE_DIR}/.reuse/dep5 dep5_licence REGEX "^License: ")
file(STRINGS ${SOURCE_DIR}/LICENSES/MIT.txt licence_copyright REGEX "^Copyright \\(c\\) ")
string(REPLACE "Copyright: " "" dep5_copyright "${dep5_copyright}")
string(REPLACE "Copyright (c) " "" licence_copyright "${licence_copyright}")
if(NOT dep5_licence STREQUAL "License: MIT")
    string(APPEND failures "  .reuse/dep5 says ${dep5_licence}, the tree is MIT\n")
endif()
if(NOT dep5_copyright STREQUAL licence_copyright)
    string(APPEND failures "  .reuse/dep5's copyright is '${dep5_copyright}', LICENSES/MIT.txt's '${licence_copyright}'\n")
endif()
file(READ_SYMLINK ${SOURCE_DIR}/LICENSE target)
if(NOT target STREQUAL "LICENSES/MIT.txt")
    string(APPEND failures "  LICENSE is not a link to LICENSES/MIT.txt\n")
endif()
file(STRINGS ${COPYRIGHT} deb_copyright REGEX "^(Copyright|License): ")
if(NOT deb_copyright STREQUAL "Copyright: ${dep5_copyright};License: Expat")
    string(APPEND failures "  the packages' copyright file says ${deb_copyright}\n")
endif()

# reuse reads which files are the tree's from git, so a tree unpacked
# from the source tarball, with a build folder inside, is not linted.
find_program(reuse NAMES reuse)
if(NOT EXISTS ${SOURCE_DIR}/.git)
    message("SKIP PART: reuse lint not run: ${SOURCE_DIR} is no git checkout, whose list of "
        "files reuse reads (a checkout runs it)")
elseif(NOT reuse)
    string(APPEND failures "  reuse is not installed (apt-get install reuse)\n")
else()
    execute_process(COMMAND ${reuse} --root ${SOURCE_DIR} lint
        OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
    message("${said}")
    if(NOT status EQUAL 0)
        string(APPEND failures "  reuse lint fails\n")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "the licensing does not agree:\n${failures}")
endif()
message("MIT, copyright ${dep5_copyright}, everywhere")
