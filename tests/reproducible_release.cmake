# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DMAINTAINER=... -DHOMEPAGE=... -DVERSION=...
#       [-DKEEP_DIST=DIR] -P reproducible_release.cmake
#
# Builds the release twice, and expects the same bytes from both, every
# package in dist/ and every program built: first from a copy of the
# checkout, its git history with it; then from that release's own source
# tarball, unpacked in a folder of another depth, where there is no git and
# the commit's time and name come from the tarball.  With KEEP_DIST, the
# first build's dist/ is left there for the tests that read it.
cmake_minimum_required(VERSION 3.25)

if(KEEP_DIST)
    # A failed or skipped run must not leave an earlier run's packages for
    # the tests that read them.
    file(REMOVE_RECURSE ${KEEP_DIST})
endif()

# The release's source tarball holds the tree's own files, which only git
# (in a checkout) or the list a tarball carries (in a tree unpacked from
# one) can tell from whatever else lies in the folder.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/HeapfillTreeFiles.cmake)
heapfill_tree_files(${SOURCE_DIR} tree_files why)
if(why)
    message("SKIP: ${why}, and the release cannot be made without them")
    return()
endif()

# The release includes the Windows programs and every Linux architecture's.
# Where a row's cross compiler is missing, the release of the others is
# still built and checked (the test release_compilers names what is
# missing); without MinGW-w64 there is none.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/HeapfillArchitectures.cmake)
heapfill_architecture_names(processors)
find_program(mingw NAMES x86_64-w64-mingw32-g++)
if(NOT mingw)
    message("SKIP: the release needs x86_64-w64-mingw32-g++ for its Windows programs: install it "
        "(apt-get install g++-mingw-w64-x86-64)")
    return()
endif()
find_program(rpmbuild NAMES rpmbuild)
if(NOT rpmbuild)
    message("SKIP: the release's .rpm packages are made with rpmbuild: install it (apt-get install rpm)")
    return()
endif()
heapfill_architectures_with_compilers(built missing_programs missing_packages)
foreach(processor IN LISTS processors)
    if(NOT processor IN_LIST built)
        heapfill_architecture(${processor} arch)
        message("${processor} left out: no ${arch_TRIPLET}-g++ (apt-get install ${arch_COMPILER_PACKAGE})")
    endif()
endforeach()
if(ARCHITECTURES_FILE)
    file(REMOVE ${ARCHITECTURES_FILE})
endif()

# A step run quietly says nothing unless it fails, and then WHAT failed and
# the end of all it said.
function(say_if_failed what status said)
    if(NOT status EQUAL 0)
        string(LENGTH "${said}" length)
        if(length GREATER 6000)
            math(EXPR from "${length} - 6000")
            string(SUBSTRING "${said}" ${from} -1 said)
        endif()
        message(FATAL_ERROR "${what} failed (${status}); the end of what it said:\n${said}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# The first copy is of everything but the builds: its git history too, or,
# in a tree unpacked from a tarball, the tarball's .heapfill-source.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.[a-z]*)
list(FILTER entries EXCLUDE REGEX "^build")

# The time stamps come from the commit (or the tarball), unless the one
# who builds says otherwise.
unset(ENV{SOURCE_DATE_EPOCH})

set(first ${WORK_DIR}/a/heapfill)
set(second_top ${WORK_DIR}/b/somewhere/much/deeper)
set(tarball_name heapfill-${VERSION}.tar.gz)
foreach(entry IN LISTS entries)
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${first})
endforeach()
foreach(tree ${first} ${second_top}/heapfill-${VERSION})
    if(NOT tree STREQUAL first)
        file(MAKE_DIRECTORY ${second_top})
        execute_process(COMMAND tar -xzf ${first}/build/dist/${tarball_name} -C ${second_top}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build -G ${GENERATOR}
            -DHEAPFILL_RELEASE=ON "-DHEAPFILL_RELEASE_ARCHITECTURES=${built}"
            "-DHEAPFILL_MAINTAINER=${MAINTAINER}" "-DHEAPFILL_HOMEPAGE=${HOMEPAGE}"
        OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
    say_if_failed("configuring the release in ${tree}" "${status}" "${said}")
    # A build, at a lower priority than the runs that other tests time.
    execute_process(COMMAND nice -n 10 ${CMAKE_COMMAND} --build ${tree}/build
        OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
    say_if_failed("building the release in ${tree}" "${status}" "${said}")
endforeach()

set(second ${second_top}/heapfill-${VERSION})
file(GLOB_RECURSE artifacts RELATIVE ${first}/build
    ${first}/build/dist/*
    ${first}/build/*/heapfill ${first}/build/*/heapfill_alt ${first}/build/*/heapfill-limits
    ${first}/build/*/heapfill.exe ${first}/build/*/heapfill_alt.exe
    ${first}/build/*/heapfill-limits.exe)
list(FILTER artifacts EXCLUDE REGEX "_CPack_Packages")
set(differ "")
foreach(artifact IN LISTS artifacts)
    file(SHA256 ${first}/build/${artifact} one)
    if(EXISTS ${second}/build/${artifact})
        file(SHA256 ${second}/build/${artifact} other)
    else()
        set(other "missing")
    endif()
    message("${artifact}\n  ${one}\n  ${other}")
    if(NOT one STREQUAL other)
        list(APPEND differ ${artifact})
    endif()
endforeach()
# The programs of every architecture the release was to have, dynamic and
# static, and of Windows.
list(LENGTH artifacts count)
set(wanted windows-x86_64/heapfill.exe windows-x86_64/heapfill_alt.exe
    windows-x86_64/heapfill-limits.exe)
foreach(processor IN LISTS built)
    foreach(program heapfill heapfill_alt heapfill-limits)
        list(APPEND wanted linux-${processor}/${program} linux-${processor}-static/${program})
    endforeach()
endforeach()
foreach(artifact IN LISTS wanted)
    if(NOT artifact IN_LIST artifacts)
        message(FATAL_ERROR "the release was built without ${artifact}; it has: ${artifacts}")
    endif()
endforeach()
if(differ)
    message(FATAL_ERROR "not the same in both builds: ${differ}")
endif()
if(KEEP_DIST)
    file(REMOVE_RECURSE ${KEEP_DIST})
    file(COPY ${first}/build/dist/ DESTINATION ${KEEP_DIST})
endif()
if(ARCHITECTURES_FILE)
    file(WRITE ${ARCHITECTURES_FILE} "${built}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message("all ${count} artifacts are the same in both builds")
