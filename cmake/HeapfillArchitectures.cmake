# SPDX-License-Identifier: MIT
#
# Every Linux architecture the programs are built for, and what each thing
# that meets them calls it.  One row each, its fields by name; a new
# architecture is a new row, a new field a new name, and everything else
# (the cross toolchain, the presets, the release, the image, the tests and
# the guests) reads a row's fields by their names from here:
#
#   (the row's name) CMAKE_SYSTEM_PROCESSOR, the name of its presets, and
#              the release archives' name
#   TRIPLET    the GNU triplet of its cross compiler, g++-TRIPLET (with "_"
#              as "-"), which cmake/HeapfillLinuxCross.cmake uses; "-" for
#              this machine's own
#   DEBIAN     the .deb's architecture
#   OCI        the container image's platform (architecture[/variant])
#   ELF_MACHINE, BYTE_ORDER
#              what `readelf -h` says of its programs: the machine, and the
#              byte order of their ELF64 data (little or big)
#   QEMU       the qemu-user emulator that runs them on another machine
#   ROOM       MiB a cap leaves beside the blocks under that emulator
#              (measured: see docs/building.md); "-": the program run by
#              itself, which needs HEAPFILL_ROOM_MIB
#   PACE       ms a run may take beyond its pauses, at its start and for
#              each block, there (about 600 ms a block was measured on
#              each row, native and emulated): a test's child that takes
#              longer has hung, and is killed
#   KERNEL     Debian 12's kernel package for a guest of that machine, "-"
#              (and the guest's fields left out) where Debian 12 ships none;
#              the guest's QEMU_SYSTEM binary and Debian's package of it
#              (QEMU_SYSTEM_PACKAGE), and the GUEST_MACHINE, GUEST_CPU ("-":
#              the machine's own) and CONSOLE it boots on
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillProbe.cmake)

set(HEAPFILL_ARCHITECTURES "")
# heapfill_row(NAME FIELD VALUE...): one row of the table.
macro(heapfill_row name)
    list(APPEND HEAPFILL_ARCHITECTURES ${name})
    set(HEAPFILL_ARCHITECTURE_${name} ${ARGN})
endmacro()

heapfill_row(x86_64 TRIPLET - DEBIAN amd64 OCI amd64
    ELF_MACHINE "Advanced Micro Devices X86-64" BYTE_ORDER little QEMU - ROOM - PACE 1500
    KERNEL linux-image-cloud-amd64 QEMU_SYSTEM qemu-system-x86_64 QEMU_SYSTEM_PACKAGE qemu-system-x86
    GUEST_MACHINE pc GUEST_CPU - CONSOLE ttyS0)
heapfill_row(aarch64 TRIPLET aarch64-linux-gnu DEBIAN arm64 OCI arm64/v8
    ELF_MACHINE AArch64 BYTE_ORDER little QEMU qemu-aarch64 ROOM 480 PACE 1500
    KERNEL linux-image-cloud-arm64 QEMU_SYSTEM qemu-system-aarch64 QEMU_SYSTEM_PACKAGE qemu-system-arm
    GUEST_MACHINE virt GUEST_CPU max CONSOLE ttyAMA0)
heapfill_row(ppc64le TRIPLET powerpc64le-linux-gnu DEBIAN ppc64el OCI ppc64le
    ELF_MACHINE PowerPC64 BYTE_ORDER little QEMU qemu-ppc64le ROOM 480 PACE 1500
    KERNEL linux-image-powerpc64le QEMU_SYSTEM qemu-system-ppc64 QEMU_SYSTEM_PACKAGE qemu-system-ppc
    GUEST_MACHINE pseries GUEST_CPU - CONSOLE hvc0)
heapfill_row(s390x TRIPLET s390x-linux-gnu DEBIAN s390x OCI s390x
    ELF_MACHINE "IBM S/390" BYTE_ORDER big QEMU qemu-s390x ROOM 480 PACE 1500
    KERNEL linux-image-s390x QEMU_SYSTEM qemu-system-s390x QEMU_SYSTEM_PACKAGE qemu-system-misc
    GUEST_MACHINE s390-ccw-virtio GUEST_CPU - CONSOLE ttysclp0)
heapfill_row(riscv64 TRIPLET riscv64-linux-gnu DEBIAN riscv64 OCI riscv64
    ELF_MACHINE RISC-V BYTE_ORDER little QEMU qemu-riscv64 ROOM 480 PACE 1500
    KERNEL -)
heapfill_row(mips64el TRIPLET mips64el-linux-gnuabi64 DEBIAN mips64el OCI mips64le
    ELF_MACHINE "MIPS R3000" BYTE_ORDER little QEMU qemu-mips64el ROOM 480 PACE 1500
    KERNEL linux-image-5kc-malta QEMU_SYSTEM qemu-system-mips64el QEMU_SYSTEM_PACKAGE qemu-system-mips
    GUEST_MACHINE malta GUEST_CPU 5KEc CONSOLE ttyS0)

# Every field a row may name.
set(HEAPFILL_ARCHITECTURE_FIELDS TRIPLET DEBIAN OCI ELF_MACHINE BYTE_ORDER QEMU ROOM PACE KERNEL
    QEMU_SYSTEM QEMU_SYSTEM_PACKAGE GUEST_MACHINE GUEST_CPU CONSOLE)

# heapfill_architecture(PROCESSOR PREFIX)
#
# Sets PREFIX_FIELD for every field of PROCESSOR's row (x86-64's other
# names too), "-" for one the row leaves out; PREFIX_COMPILER_PACKAGE for a
# cross row; and PREFIX_FOUND.
function(heapfill_architecture processor prefix)
    if(processor MATCHES "^(AMD64|amd64|x86-64)$")
        set(processor x86_64)
    elseif(processor STREQUAL "arm64")
        set(processor aarch64)
    endif()
    set(${prefix}_FOUND FALSE PARENT_SCOPE)
    set(${prefix}_COMPILER_PACKAGE "" PARENT_SCOPE)
    if(NOT processor IN_LIST HEAPFILL_ARCHITECTURES)
        return()
    endif()
    foreach(field IN LISTS HEAPFILL_ARCHITECTURE_FIELDS)
        set(${field} -)
    endforeach()
    set(row ${HEAPFILL_ARCHITECTURE_${processor}})
    list(LENGTH row length)
    math(EXPR last "${length} - 1")
    foreach(at RANGE 0 ${last} 2)
        math(EXPR value_at "${at} + 1")
        list(GET row ${at} field)
        list(GET row ${value_at} value)
        if(NOT field IN_LIST HEAPFILL_ARCHITECTURE_FIELDS)
            message(FATAL_ERROR "the row ${processor} names a field of no row, ${field}")
        endif()
        set(${field} "${value}")
    endforeach()
    if(ROOM STREQUAL "-")
        set(ROOM ${HEAPFILL_ROOM_MIB})
    endif()
    foreach(field IN LISTS HEAPFILL_ARCHITECTURE_FIELDS)
        set(${prefix}_${field} "${${field}}" PARENT_SCOPE)
    endforeach()
    if(NOT TRIPLET STREQUAL "-")
        string(REPLACE "_" "-" compiler_package "g++-${TRIPLET}")
        set(${prefix}_COMPILER_PACKAGE ${compiler_package} PARENT_SCOPE)
    endif()
    set(${prefix}_FOUND TRUE PARENT_SCOPE)
endfunction()

# The processors of every row, in the table's order.
function(heapfill_architecture_names var)
    set(${var} ${HEAPFILL_ARCHITECTURES} PARENT_SCOPE)
endfunction()

# heapfill_architectures_with_compilers(FOUND MISSING_PROGRAMS MISSING_PACKAGES)
#
# The processors of the rows whose programs can be built here (this
# machine's own, and each cross row whose g++-TRIPLET is installed), and
# for the others their compilers and the packages that bring them.
function(heapfill_architectures_with_compilers found missing_programs missing_packages)
    heapfill_architecture_names(names)
    set(with "")
    set(programs "")
    set(packages "")
    foreach(name IN LISTS names)
        heapfill_architecture(${name} row)
        if(row_TRIPLET STREQUAL "-")
            list(APPEND with ${name})
            continue()
        endif()
        find_program(HEAPFILL_COMPILER_${name} NAMES ${row_TRIPLET}-g++)
        if(HEAPFILL_COMPILER_${name})
            list(APPEND with ${name})
        else()
            list(APPEND programs ${row_TRIPLET}-g++)
            list(APPEND packages ${row_COMPILER_PACKAGE})
        endif()
    endforeach()
    set(${found} ${with} PARENT_SCOPE)
    set(${missing_programs} ${programs} PARENT_SCOPE)
    set(${missing_packages} ${packages} PARENT_SCOPE)
endfunction()

# heapfill_release_compilers_missing(PROGRAMS PACKAGES)
#
# The cross compilers a whole release needs (every cross row's, and
# MinGW-w64's for the Windows programs) that are not installed here, and
# the packages that bring them: none where all are.
function(heapfill_release_compilers_missing programs packages)
    heapfill_architectures_with_compilers(with missing_programs missing_packages)
    find_program(HEAPFILL_MINGW_COMPILER NAMES x86_64-w64-mingw32-g++)
    if(NOT HEAPFILL_MINGW_COMPILER)
        list(PREPEND missing_programs x86_64-w64-mingw32-g++)
        list(PREPEND missing_packages g++-mingw-w64-x86-64)
    endif()
    set(${programs} ${missing_programs} PARENT_SCOPE)
    set(${packages} ${missing_packages} PARENT_SCOPE)
endfunction()

# heapfill_package_file_name(SYSTEM PROCESSOR STATIC VAR)
#
# The name of a release archive, without its extension:
# heapfill-1.0.0-linux-x86_64, heapfill-1.0.0-linux-x86_64-static,
# heapfill-1.0.0-windows-x86_64.
function(heapfill_package_file_name system processor static var)
    string(TOLOWER "${system}" system)
    set(name "${PROJECT_NAME}-${PROJECT_VERSION}-${system}-${processor}")
    if(static)
        string(APPEND name "-static")
    endif()
    set(${var} ${name} PARENT_SCOPE)
endfunction()

# Run as a script, it prints one field of every row, one a line, for the
# scripts outside CMake (.ci/run, the tests of the tree):
#
#   cmake -D FIELD=processor|cross|FIELD -P cmake/HeapfillArchitectures.cmake
#
# "cross" is the processor of every row built with a cross compiler; any
# field of the table by its name (OCI, DEBIAN, ...) gives that field of
# every row ("-" where the row leaves it out).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    heapfill_architecture_names(names)
    foreach(name IN LISTS names)
        heapfill_architecture(${name} row)
        if(FIELD STREQUAL "processor" OR (FIELD STREQUAL "cross" AND NOT row_TRIPLET STREQUAL "-"))
            message("${name}")
        elseif(FIELD IN_LIST HEAPFILL_ARCHITECTURE_FIELDS)
            message("${row_${FIELD}}")
        elseif(NOT FIELD MATCHES "^(processor|cross)$")
            message(FATAL_ERROR "FIELD is processor, cross or a field of the table, not '${FIELD}'")
        endif()
    endforeach()
endif()
