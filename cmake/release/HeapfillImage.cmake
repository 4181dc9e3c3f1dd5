# SPDX-License-Identifier: MIT
#
# cmake -DOUTPUT=FILE -DWORK_DIR=DIR -DVERSION=V -DEPOCH=SECONDS
#       -DPLATFORMS=ARCH[/VARIANT]=TGZ;... -DCOPYRIGHT=FILE
#       [-DREVISION=COMMIT] [-DSOURCE_URL=URL] -P HeapfillImage.cmake
#
# The container image of a release: an OCI image layout in one tar file,
# as `skopeo copy oci-archive:`, `podman load` and `ctr images import` read
# it.  Its index names one image per platform (linux/ARCH, with the variant
# where the platform has one, as arm64's v8); each is from scratch, with
# one layer holding that platform's static programs (taken from its
# release archive) and the copyright file.  The programs run as nobody, so
# every directory above them is in the layer too, world-readable.
#
# The layout names the image heapfill:VERSION twice, for the two ways the
# clients read a name: org.opencontainers.image.ref.name, which Podman
# loads as localhost/heapfill:VERSION and skopeo matches, and
# io.containerd.image.name, containerd's full form of the same name.
#
# The same inputs give the same bytes: names sorted, every time stamp
# EPOCH, owners 0:0, fixed modes, gzip without a name or time, and JSON
# written by one writer that orders its keys.
cmake_minimum_required(VERSION 3.25)

foreach(required OUTPUT WORK_DIR VERSION EPOCH PLATFORMS COPYRIGHT)
    if("${${required}}" STREQUAL "")
        message(FATAL_ERROR "HeapfillImage.cmake needs -D${required}=...")
    endif()
endforeach()

# string(TIMESTAMP) gives SOURCE_DATE_EPOCH's time when it is set.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
set(tar_options --sort=name --format=ustar --owner=0 --group=0 --numeric-owner
    --mtime=@${EPOCH})

file(REMOVE_RECURSE ${WORK_DIR})
set(layout ${WORK_DIR}/layout)
set(blobs ${layout}/blobs/sha256)
file(MAKE_DIRECTORY ${blobs})

# heapfill_blob(FILE DIGEST_VAR SIZE_VAR)
#
# Moves FILE into the layout's blobs under its digest.
function(heapfill_blob file digest_var size_var)
    file(SHA256 ${file} digest)
    file(SIZE ${file} size)
    file(RENAME ${file} ${blobs}/${digest})
    set(${digest_var} "sha256:${digest}" PARENT_SCOPE)
    set(${size_var} ${size} PARENT_SCOPE)
endfunction()

# heapfill_json_blob(TEXT DIGEST_VAR SIZE_VAR)
function(heapfill_json_blob text digest_var size_var)
    file(WRITE ${WORK_DIR}/blob.json "${text}")
    heapfill_blob(${WORK_DIR}/blob.json digest size)
    set(${digest_var} ${digest} PARENT_SCOPE)
    set(${size_var} ${size} PARENT_SCOPE)
endfunction()

# heapfill_descriptor(VAR MEDIA_TYPE DIGEST SIZE)
function(heapfill_descriptor var media_type digest size)
    set(d "{}")
    string(JSON d SET "${d}" mediaType "\"${media_type}\"")
    string(JSON d SET "${d}" digest "\"${digest}\"")
    string(JSON d SET "${d}" size ${size})
    set(${var} "${d}" PARENT_SCOPE)
endfunction()

set(manifests "[]")
foreach(platform_entry IN LISTS PLATFORMS)
    string(REGEX MATCH "^([a-z0-9]+)(/([a-z0-9]+))?=(.+)$" _ "${platform_entry}")
    set(platform ${CMAKE_MATCH_1})
    set(variant "${CMAKE_MATCH_3}")
    set(archive ${CMAKE_MATCH_4})
    if(platform STREQUAL "" OR archive STREQUAL "")
        message(FATAL_ERROR "PLATFORMS: ${platform_entry} is not ARCH[/VARIANT]=ARCHIVE")
    endif()
    set(platform_json "{\"architecture\": \"${platform}\", \"os\": \"linux\"}")
    if(NOT variant STREQUAL "")
        string(JSON platform_json SET "${platform_json}" variant "\"${variant}\"")
    endif()

    # The layer: the programs as the release archive holds them.
    set(unpacked ${WORK_DIR}/${platform}/unpacked)
    set(root ${WORK_DIR}/${platform}/root)
    file(MAKE_DIRECTORY ${unpacked})
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${unpacked})
    file(GLOB_RECURSE programs ${unpacked}/*/bin/heapfill ${unpacked}/*/bin/heapfill_alt
        ${unpacked}/*/bin/heapfill-limits)
    list(LENGTH programs count)
    if(NOT count EQUAL 3)
        message(FATAL_ERROR
            "${archive} does not hold bin/heapfill, bin/heapfill_alt and bin/heapfill-limits")
    endif()
    foreach(dir usr usr/bin usr/share usr/share/doc usr/share/doc/heapfill)
        file(MAKE_DIRECTORY ${root}/${dir})
        file(CHMOD ${root}/${dir} DIRECTORY_PERMISSIONS
            OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
            WORLD_READ WORLD_EXECUTE)
    endforeach()
    file(COPY ${programs} DESTINATION ${root}/usr/bin FILE_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(COPY ${COPYRIGHT} DESTINATION ${root}/usr/share/doc/heapfill FILE_PERMISSIONS
        OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(layer ${WORK_DIR}/${platform}/layer.tar)
    execute_process(COMMAND tar ${tar_options} -cf ${layer} -C ${root} usr
        COMMAND_ERROR_IS_FATAL ANY)
    file(SHA256 ${layer} diff_id)
    execute_process(COMMAND gzip -9n ${layer} COMMAND_ERROR_IS_FATAL ANY)
    heapfill_blob(${layer}.gz layer_digest layer_size)

    # The configuration: who runs what, and what it is.
    set(labels "{}")
    foreach(label
            "title=heapfill"
            "description=Probe how much memory one process can obtain and fill"
            "version=${VERSION}"
            "licenses=MIT"
            "source=${SOURCE_URL}"
            "revision=${REVISION}")
        string(REGEX REPLACE "=.*" "" key "${label}")
        string(REGEX REPLACE "^[^=]*=" "" value "${label}")
        if(NOT value STREQUAL "")
            string(JSON labels SET "${labels}" "org.opencontainers.image.${key}" "\"${value}\"")
        endif()
    endforeach()
    set(config "{}")
    string(JSON config SET "${config}" created "\"${created}\"")
    string(JSON config SET "${config}" architecture "\"${platform}\"")
    string(JSON config SET "${config}" os "\"linux\"")
    if(NOT variant STREQUAL "")
        string(JSON config SET "${config}" variant "\"${variant}\"")
    endif()
    string(JSON config SET "${config}" config "{}")
    string(JSON config SET "${config}" config User "\"65534:65534\"")
    string(JSON config SET "${config}" config Entrypoint "[\"/usr/bin/heapfill\"]")
    string(JSON config SET "${config}" config Env "[\"PATH=/usr/bin\"]")
    string(JSON config SET "${config}" config Labels "${labels}")
    string(JSON config SET "${config}" rootfs "{\"type\": \"layers\"}")
    string(JSON config SET "${config}" rootfs diff_ids "[\"sha256:${diff_id}\"]")
    string(JSON config SET "${config}" history
        "[{\"created\": \"${created}\", \"created_by\": \"heapfill ${VERSION} release\"}]")
    heapfill_json_blob("${config}" config_digest config_size)

    heapfill_descriptor(config_descriptor application/vnd.oci.image.config.v1+json
        ${config_digest} ${config_size})
    heapfill_descriptor(layer_descriptor application/vnd.oci.image.layer.v1.tar+gzip
        ${layer_digest} ${layer_size})
    set(manifest "{}")
    string(JSON manifest SET "${manifest}" schemaVersion 2)
    string(JSON manifest SET "${manifest}" mediaType
        "\"application/vnd.oci.image.manifest.v1+json\"")
    string(JSON manifest SET "${manifest}" config "${config_descriptor}")
    string(JSON manifest SET "${manifest}" layers "[${layer_descriptor}]")
    heapfill_json_blob("${manifest}" manifest_digest manifest_size)

    heapfill_descriptor(entry application/vnd.oci.image.manifest.v1+json
        ${manifest_digest} ${manifest_size})
    string(JSON entry SET "${entry}" platform "${platform_json}")
    string(JSON length LENGTH "${manifests}")
    string(JSON manifests SET "${manifests}" ${length} "${entry}")
endforeach()

# The image index of every platform, and the layout's own index naming it.
set(image_index "{}")
string(JSON image_index SET "${image_index}" schemaVersion 2)
string(JSON image_index SET "${image_index}" mediaType
    "\"application/vnd.oci.image.index.v1+json\"")
string(JSON image_index SET "${image_index}" manifests "${manifests}")
heapfill_json_blob("${image_index}" index_digest index_size)

heapfill_descriptor(named application/vnd.oci.image.index.v1+json ${index_digest} ${index_size})
set(annotations "{}")
string(JSON annotations SET "${annotations}" org.opencontainers.image.ref.name
    "\"heapfill:${VERSION}\"")
string(JSON annotations SET "${annotations}" io.containerd.image.name
    "\"docker.io/library/heapfill:${VERSION}\"")
string(JSON named SET "${named}" annotations "${annotations}")
set(top "{}")
string(JSON top SET "${top}" schemaVersion 2)
string(JSON top SET "${top}" mediaType "\"application/vnd.oci.image.index.v1+json\"")
string(JSON top SET "${top}" manifests "[${named}]")
file(WRITE ${layout}/index.json "${top}")
file(WRITE ${layout}/oci-layout "{\"imageLayoutVersion\": \"1.0.0\"}")

file(GLOB_RECURSE entries LIST_DIRECTORIES true ${layout}/*)
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry})
        file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
        file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
execute_process(COMMAND tar ${tar_options} -cf ${OUTPUT} -C ${layout}
        blobs index.json oci-layout
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "Container image: ${OUTPUT}")
