# SPDX-License-Identifier: MIT
#
# cmake -DSOURCE_DIR=TREE -DOUTPUT=heapfill-VERSION.tar.gz -DVERSION=V -DEPOCH=SECONDS
#       -DREVISION=COMMIT -DWORK_DIR=DIR -P HeapfillSourceTarball.cmake
#
# The source tarball, as a distribution's packager takes it: the tree's
# own files (git's list in a checkout; in a tree unpacked from a tarball,
# the list that tarball carries) under one folder heapfill-VERSION/, and
# .heapfill-source, which gives a build from the unpacked tree what git
# would give one from the checkout: the commit's time (every time stamp of
# every package) and its name, and the list of the files.  Names sorted,
# owner 0:0, every time SOURCE_DATE_EPOCH, gzip -n: two builds of the same
# tree give the same bytes, and so does a build from the unpacked tarball.
cmake_minimum_required(VERSION 3.25)
set(PROJECT_NAME heapfill)
set(metadata .heapfill-source)

include(${CMAKE_CURRENT_LIST_DIR}/../HeapfillTreeFiles.cmake)
heapfill_tree_files(${SOURCE_DIR} files why)
if(why)
    message(FATAL_ERROR "${why}")
endif()

set(top ${PROJECT_NAME}-${VERSION})
set(stage ${WORK_DIR}/${top})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${stage})
set(listing "epoch ${EPOCH}\nrevision ${REVISION}\n")
foreach(name IN LISTS files)
    get_filename_component(dir ${name} DIRECTORY)
    file(COPY ${SOURCE_DIR}/${name} DESTINATION ${stage}/${dir})
    string(APPEND listing "file ${name}\n")
endforeach()
file(WRITE ${stage}/${metadata} "${listing}")

execute_process(
    COMMAND tar --create --file=- --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
        --mtime=@${EPOCH} --mode=u+rw,go-w -C ${WORK_DIR} ${top}
    COMMAND gzip -9 -n
    OUTPUT_FILE ${OUTPUT}
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${WORK_DIR})
