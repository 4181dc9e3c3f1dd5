# SPDX-License-Identifier: MIT
#
# Every Linux architecture the programs are built for, and what each thing
# that meets them calls it.  One row each; a new architecture is a new row,
# and everything else (the cross toolchain, the presets, the release, the
# image, the tests and the guests) reads it from here:
#
#   processor  CMAKE_SYSTEM_PROCESSOR, the name of its presets, and the
#              release archives' name
#   triplet    the GNU triplet of its cross compiler, g++-TRIPLET (with "_"
#              as "-"), which cmake/HeapfillLinuxCross.cmake uses; "-" for
#              this machine's own
#   debian     the .deb's architecture
#   oci        the container image's platform (architecture[/variant])
#   machine    what `readelf -h` says of its programs: the machine, and
#              the byte order of their ELF64 data (little or big)
#   qemu       the qemu-user emulator that runs them on another machine
#   room       MiB a cap leaves beside the blocks under that emulator
#              (measured: see docs/building.md); "-": the program run by
#              itself, which needs HEAPFILL_ROOM_MIB
#   pace       ms a run may take beyond its pauses, at its start and for
#              each block, there (about 600 ms a block was measured on
#              each row, native and emulated): a test's child that takes
#              longer has hung, and is killed
#   kernel     Debian 12's kernel package for a guest of that machine, with
#              the qemu-system binary and Debian's package of it, and the
#              machine, CPU ("-": the machine's own) and console it boots
#              on; "-" where Debian 12 ships none
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillProbe.cmake)

set(HEAPFILL_ARCHITECTURES
    "x86_64|-|amd64|amd64|Advanced Micro Devices X86-64,little|-|-|1500|linux-image-cloud-amd64,qemu-system-x86_64,qemu-system-x86,pc,-,ttyS0"
    "aarch64|aarch64-linux-gnu|arm64|arm64/v8|AArch64,little|qemu-aarch64|480|1500|linux-image-cloud-arm64,qemu-system-aarch64,qemu-system-arm,virt,max,ttyAMA0"
    "ppc64le|powerpc64le-linux-gnu|ppc64el|ppc64le|PowerPC64,little|qemu-ppc64le|480|1500|linux-image-powerpc64le,qemu-system-ppc64,qemu-system-ppc,pseries,-,hvc0"
    "s390x|s390x-linux-gnu|s390x|s390x|IBM S/390,big|qemu-s390x|480|1500|linux-image-s390x,qemu-system-s390x,qemu-system-misc,s390-ccw-virtio,-,ttysclp0"
    "riscv64|riscv64-linux-gnu|riscv64|riscv64|RISC-V,little|qemu-riscv64|480|1500|-"
    "mips64el|mips64el-linux-gnuabi64|mips64el|mips64le|MIPS R3000,little|qemu-mips64el|480|1500|linux-image-5kc-malta,qemu-system-mips64el,qemu-system-mips,malta,5KEc,ttyS0")

# heapfill_architecture(PROCESSOR PREFIX)
#
# Sets PREFIX_TRIPLET, PREFIX_DEBIAN, PREFIX_OCI, PREFIX_MACHINE (a list:
# the machine and the byte order), PREFIX_QEMU, PREFIX_ROOM, PREFIX_PACE and
# PREFIX_KERNEL (a list, or "-") from PROCESSOR's row (x86-64's other names
# too), PREFIX_COMPILER_PACKAGE for a cross row, and PREFIX_FOUND.
function(heapfill_architecture processor prefix)
    if(processor MATCHES "^(AMD64|amd64|x86-64)$")
        set(processor x86_64)
    elseif(processor STREQUAL "arm64")
        set(processor aarch64)
    endif()
    set(${prefix}_FOUND FALSE PARENT_SCOPE)
    set(${prefix}_COMPILER_PACKAGE "" PARENT_SCOPE)
    foreach(row IN LISTS HEAPFILL_ARCHITECTURES)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 name)
        if(name STREQUAL processor)
            set(index 1)
            foreach(key TRIPLET DEBIAN OCI MACHINE QEMU ROOM PACE KERNEL)
                list(GET fields ${index} value)
                string(REPLACE "," ";" value "${value}")
                if(key STREQUAL "ROOM" AND value STREQUAL "-")
                    set(value ${HEAPFILL_ROOM_MIB})
                endif()
                if(key STREQUAL "TRIPLET" AND NOT value STREQUAL "-")
                    string(REPLACE "_" "-" compiler_package "g++-${value}")
                    set(${prefix}_COMPILER_PACKAGE ${compiler_package} PARENT_SCOPE)
                endif()
                set(${prefix}_${key} "${value}" PARENT_SCOPE)
                math(EXPR index "${index} + 1")
            endforeach()
            set(${prefix}_FOUND TRUE PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

# The processors of every row, in the table's order.
function(heapfill_architecture_names var)
    set(names "")
    foreach(row IN LISTS HEAPFILL_ARCHITECTURES)
        string(REGEX REPLACE "\\|.*" "" name "${row}")
        list(APPEND names ${name})
    endforeach()
    set(${var} ${names} PARENT_SCOPE)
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
# scripts outside CMake (.ci/run):
#
#   cmake -D FIELD=processor|oci|cross -P cmake/HeapfillArchitectures.cmake
#
# "cross" is the processor of every row built with a cross compiler.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    heapfill_architecture_names(names)
    foreach(name IN LISTS names)
        heapfill_architecture(${name} row)
        if(FIELD STREQUAL "processor" OR (FIELD STREQUAL "cross" AND NOT row_TRIPLET STREQUAL "-"))
            message("${name}")
        elseif(FIELD STREQUAL "oci")
            message("${row_OCI}")
        elseif(NOT FIELD MATCHES "^(processor|cross)$")
            message(FATAL_ERROR "FIELD is processor, oci or cross, not '${FIELD}'")
        endif()
    endforeach()
endif()
