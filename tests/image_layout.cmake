# SPDX-License-Identifier: MIT
#
# cmake -DARCHIVE=heapfill-VERSION-oci.tar -DARCHITECTURES_FILE=FILE -DVERSION=V -DHOMEPAGE=URL -DWORK_DIR=DIR
#       -P image_layout.cmake
#
# The release's container image, read without a daemon: an OCI layout whose
# index names this version's image index, which names one image for each
# Linux architecture the release is built for.  Every blob is what its
# descriptor says (digest and size); each image runs the probe as nobody
# from a layer of exactly the expected entries, and its programs are static
# ones of its own architecture that do what they must under a cap.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS ${ARCHIVE})
    message("SKIP: no image archive at ${ARCHIVE}: it is made with the release, "
        "which reproducible_release builds with every cross compiler of the table of "
        "architectures (its own skip names those missing)")
    return()
endif()

# The probe's contract, from the environment the suite gives its scripts:
# what a run granted one block prints.
set(block_mib $ENV{HEAPFILL_BLOCK_MIB})
if(NOT block_mib)
    message(FATAL_ERROR "image_layout.cmake runs under the suite, which sets HEAPFILL_BLOCK_MIB")
endif()
string(REPLACE "%" "${block_mib}" one_block_run
    "$ENV{HEAPFILL_ALLOCATED_LINE}\n$ENV{HEAPFILL_FAILED_LINE}\n")

set(failures "")
macro(fail what)
    string(APPEND failures "  ${what}\n")
endmacro()
macro(expect_equal actual expected what)
    if(NOT "${actual}" STREQUAL "${expected}")
        string(APPEND failures "  ${what}: \"${actual}\", expected \"${expected}\"\n")
    endif()
endmacro()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/layout)
execute_process(COMMAND tar -xf ${ARCHIVE} -C ${WORK_DIR}/layout COMMAND_ERROR_IS_FATAL ANY)
set(layout ${WORK_DIR}/layout)

# read_blob(JSON_VAR DESCRIPTOR MEDIA_TYPE): the blob a descriptor names,
# after checking that its bytes are what the descriptor says.
function(read_blob var descriptor media_type)
    string(JSON digest GET "${descriptor}" digest)
    string(JSON size GET "${descriptor}" size)
    string(JSON type GET "${descriptor}" mediaType)
    string(REGEX REPLACE "^sha256:" "" hex "${digest}")
    set(path ${layout}/blobs/sha256/${hex})
    set(text "")
    if(NOT type STREQUAL media_type)
        string(APPEND failures "  ${digest}: media type ${type}, expected ${media_type}\n")
    elseif(NOT EXISTS ${path})
        string(APPEND failures "  ${digest}: no such blob\n")
    else()
        file(SHA256 ${path} actual)
        file(SIZE ${path} actual_size)
        if(NOT "sha256:${actual}" STREQUAL digest)
            string(APPEND failures "  ${digest}: the blob's digest is sha256:${actual}\n")
        endif()
        if(NOT actual_size EQUAL size)
            string(APPEND failures "  ${digest}: the blob has ${actual_size} bytes, not ${size}\n")
        endif()
        if(NOT type MATCHES "tar")
            file(READ ${path} text)
        endif()
    endif()
    set(${var} "${text}" PARENT_SCOPE)
    set(${var}_PATH ${path} PARENT_SCOPE)
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

file(READ ${layout}/oci-layout oci_layout)
string(JSON layout_version GET "${oci_layout}" imageLayoutVersion)
expect_equal("${layout_version}" "1.0.0" "oci-layout's imageLayoutVersion")

file(READ ${layout}/index.json top)
string(JSON named LENGTH "${top}" manifests)
expect_equal("${named}" "1" "images named in index.json")
string(JSON named GET "${top}" manifests 0)
# The name each client reads: Podman and skopeo the OCI one (Podman then
# calls it localhost/heapfill:VERSION), containerd its own full form.
string(JSON ref ERROR_VARIABLE missing GET "${named}" annotations
    org.opencontainers.image.ref.name)
expect_equal("${ref}" "heapfill:${VERSION}" "the image's name in index.json")
string(JSON ref ERROR_VARIABLE missing GET "${named}" annotations io.containerd.image.name)
expect_equal("${ref}" "docker.io/library/heapfill:${VERSION}"
    "the image's name for containerd in index.json")
read_blob(image_index "${named}" application/vnd.oci.image.index.v1+json)

# Every Linux architecture of the build is a platform of the image; the
# same table says what readelf calls its programs, and which emulator runs
# them here with how much room beside a block.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/HeapfillArchitectures.cmake)
heapfill_architecture_names(processors)
set(expected_platforms "")
# The release is of every row its cross compiler could be found for (the
# rows it was built for are in ARCHITECTURES_FILE); a row without one is
# left out here too, saying so.
file(READ ${ARCHITECTURES_FILE} built)
foreach(processor IN LISTS processors)
    if(NOT processor IN_LIST built)
        message("SKIP PART: ${processor} not checked: the release was built without it "
            "(see reproducible_release)")
        continue()
    endif()
    heapfill_architecture(${processor} row)
    string(REGEX REPLACE "/.*" "" oci_arch "${row_OCI}")
    list(APPEND expected_platforms linux/${row_OCI})
    set(machine_${oci_arch} "${row_ELF_MACHINE}")
    set(qemu_${oci_arch} "${row_QEMU}")
    set(room_${oci_arch} "${row_ROOM}")
endforeach()
set(platforms "")
string(JSON count LENGTH "${image_index}" manifests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON entry GET "${image_index}" manifests ${i})
    string(JSON os GET "${entry}" platform os)
    string(JSON arch GET "${entry}" platform architecture)
    # Only arm64 has a variant, v8, as Docker and containerd write it.
    string(JSON variant ERROR_VARIABLE variant_missing GET "${entry}" platform variant)
    if(variant_missing STREQUAL "NOTFOUND")
        list(APPEND platforms ${os}/${arch}/${variant})
    else()
        list(APPEND platforms ${os}/${arch})
    endif()

    read_blob(manifest "${entry}" application/vnd.oci.image.manifest.v1+json)
    string(JSON config_descriptor GET "${manifest}" config)
    read_blob(config "${config_descriptor}" application/vnd.oci.image.config.v1+json)
    string(JSON value GET "${config}" os)
    expect_equal("${value}" "${os}" "${arch}: the config's os")
    string(JSON value GET "${config}" architecture)
    expect_equal("${value}" "${arch}" "${arch}: the config's architecture")
    string(JSON value ERROR_VARIABLE missing GET "${config}" variant)
    if(variant_missing STREQUAL "NOTFOUND")
        expect_equal("${value}" "${variant}" "${arch}: the config's variant")
    elseif(missing STREQUAL "NOTFOUND")
        fail("${arch}: the config has a variant, ${value}, the index none")
    endif()
    string(JSON value GET "${config}" config User)
    expect_equal("${value}" "65534:65534" "${arch}: the user it runs as")
    string(JSON value GET "${config}" config Entrypoint)
    string(JSON length LENGTH "${value}")
    string(JSON value GET "${value}" 0)
    expect_equal("${length}:${value}" "1:/usr/bin/heapfill" "${arch}: the entrypoint")
    string(JSON created GET "${config}" created)
    if(NOT created MATCHES "^[0-9]+-[0-9][0-9]-[0-9][0-9]T[0-9:]+Z$")
        fail("${arch}: created is not an RFC 3339 time: ${created}")
    endif()
    foreach(label title=heapfill "version=${VERSION}" licenses=MIT
            "description=Probe how much memory one process can obtain and fill")
        string(REGEX REPLACE "=.*" "" key "${label}")
        string(REGEX REPLACE "^[^=]*=" "" expected "${label}")
        string(JSON value ERROR_VARIABLE missing GET "${config}" config Labels
            org.opencontainers.image.${key})
        expect_equal("${value}" "${expected}" "${arch}: label org.opencontainers.image.${key}")
    endforeach()
    # The home page is the packager's to give; without one there is no label.
    string(JSON value ERROR_VARIABLE missing GET "${config}" config Labels
        org.opencontainers.image.source)
    if(HOMEPAGE STREQUAL "")
        if(missing STREQUAL "NOTFOUND")
            fail("${arch}: a source label, ${value}, where no home page was given")
        endif()
    else()
        expect_equal("${value}" "${HOMEPAGE}" "${arch}: label org.opencontainers.image.source")
    endif()

    string(JSON layers LENGTH "${manifest}" layers)
    expect_equal("${layers}" "1" "${arch}: layers")
    string(JSON layer_descriptor GET "${manifest}" layers 0)
    read_blob(layer "${layer_descriptor}" application/vnd.oci.image.layer.v1.tar+gzip)
    set(dir ${WORK_DIR}/${arch})
    file(MAKE_DIRECTORY ${dir}/root)
    execute_process(COMMAND gzip -dc ${layer_PATH} OUTPUT_FILE ${dir}/layer.tar
        COMMAND_ERROR_IS_FATAL ANY)
    file(SHA256 ${dir}/layer.tar diff_id)
    string(JSON value GET "${config}" rootfs diff_ids 0)
    expect_equal("${value}" "sha256:${diff_id}" "${arch}: the layer's diff_id")

    # Every entry with its mode and owner: the directories above the
    # programs must be there and open to all, or nobody cannot reach them.
    execute_process(COMMAND tar -tvf ${dir}/layer.tar --numeric-owner
        OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE " +[0-9]+ [0-9-]+ [0-9:]+ " " " listing "${listing}")
    string(REGEX REPLACE " +" " " listing "${listing}")
    set(expected_listing
        "drwxr-xr-x 0/0 usr/"
        "drwxr-xr-x 0/0 usr/bin/"
        "-rwxr-xr-x 0/0 usr/bin/heapfill"
        "-rwxr-xr-x 0/0 usr/bin/heapfill-limits"
        "-rwxr-xr-x 0/0 usr/bin/heapfill_alt"
        "drwxr-xr-x 0/0 usr/share/"
        "drwxr-xr-x 0/0 usr/share/doc/"
        "drwxr-xr-x 0/0 usr/share/doc/heapfill/"
        "-rw-r--r-- 0/0 usr/share/doc/heapfill/copyright")
    string(REPLACE ";" "\n" expected_listing "${expected_listing}")
    string(STRIP "${listing}" listing)
    expect_equal("${listing}" "${expected_listing}" "${arch}: the layer's entries")

    execute_process(COMMAND tar -xf ${dir}/layer.tar -C ${dir}/root COMMAND_ERROR_IS_FATAL ANY)
    foreach(program heapfill heapfill_alt heapfill-limits)
        set(path ${dir}/root/usr/bin/${program})
        execute_process(COMMAND readelf -h -l -d ${path} OUTPUT_VARIABLE elf
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            fail("${arch}: readelf cannot read ${program}")
        endif()
        if(NOT elf MATCHES "Machine: +${machine_${arch}}")
            fail("${arch}: ${program} is not built for ${machine_${arch}}")
        endif()
        if(elf MATCHES "program interpreter")
            fail("${arch}: ${program} has an interpreter")
        endif()
        if(elf MATCHES "NEEDED")
            fail("${arch}: ${program} needs shared libraries")
        endif()

        # One block under a cap, on this machine or under the emulator,
        # which needs more room beside the block (the test takes the
        # largest such cap from the memory budget).
        math(EXPR cap "(${room_${arch}} + ${block_mib}) * 1048576")
        set(capped prlimit --as=${cap})
        set(run "")
        if(qemu_${arch} STREQUAL "-")
            set(run ${capped} ${path})
        else()
            find_program(qemu_path_${arch} NAMES ${qemu_${arch}})
            if(qemu_path_${arch})
                set(run ${capped} ${qemu_path_${arch}} ${path})
            else()
                message("SKIP PART: ${arch}: ${program} not run: no ${qemu_${arch}} "
                    "(apt-get install qemu-user)")
            endif()
        endif()
        if(run AND program STREQUAL "heapfill-limits")
            # It says the probe would end as it does beside it.
            execute_process(COMMAND ${run} OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 30)
            string(REGEX REPLACE ".*\n([^\n]+)\n$" "\\1" last "${out}")
            string(REPLACE "%" "${block_mib}" refusal "$ENV{HEAPFILL_FAILED_LINE}")
            expect_equal("${status}|${last}|${err}"
                "0|heapfill would end with \"${refusal}\", status 0, by the address space limit (ulimit -v)|"
                "${arch}: ${program} under a cap for one block (status|last line|err)")
            message(STATUS "${arch}: ${program}: ${last}")
        elseif(run)
            # A program that does not stop at its cap is stopped by the
            # lines it goes on printing, or by the time it takes.
            execute_process(COMMAND ${run} COMMAND head -n 3 OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULTS_VARIABLE statuses TIMEOUT 30)
            list(GET statuses 0 status)
            expect_equal("${status}|${out}|${err}" "0|${one_block_run}|"
                "${arch}: ${program} under a cap for one block (status|out|err)")
            message(STATUS "${arch}: ${program}: ${out}")
        endif()
    endforeach()
endforeach()
list(SORT platforms)
list(SORT expected_platforms)
expect_equal("${platforms}" "${expected_platforms}" "the image index's platforms")

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
    message(FATAL_ERROR "the image archive ${ARCHIVE} is not as it must be:\n${failures}")
endif()
message(STATUS "image archive ${ARCHIVE}: ${platforms}, every blob and entry as expected")
