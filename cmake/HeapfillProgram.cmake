# SPDX-License-Identifier: MIT
include(${CMAKE_CURRENT_LIST_DIR}/HeapfillTargets.cmake)

if(HEAPFILL_STATIC AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(CheckLinkerFlag)
    check_linker_flag(CXX -static-pie HEAPFILL_HAVE_STATIC_PIE)
    if(NOT HEAPFILL_HAVE_STATIC_PIE)
        message(STATUS "This toolchain cannot link static-pie programs: "
            "the static build is linked at a fixed address")
    endif()
endif()

# heapfill_describe_build()
#
# Writes heapfill-build.cmake beside the programs: what they are built for
# and how this machine starts them.  The suite in tests/ reads it, whether it
# is configured with this build or alone against this folder.
function(heapfill_describe_build)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/heapfill-build.cmake @ONLY CONTENT [[
# What the programs in this folder are, as their build wrote it.
set(HEAPFILL_BUILT_SYSTEM "@CMAKE_SYSTEM_NAME@")
set(HEAPFILL_BUILT_PROCESSOR "@CMAKE_SYSTEM_PROCESSOR@")
set(HEAPFILL_BUILT_CROSSCOMPILING "@CMAKE_CROSSCOMPILING@")
set(HEAPFILL_BUILT_EMULATOR "@CMAKE_CROSSCOMPILING_EMULATOR@")
set(HEAPFILL_BUILT_STATIC "@HEAPFILL_STATIC@")
set(HEAPFILL_BUILT_STATIC_PIE "@HEAPFILL_HAVE_STATIC_PIE@")
set(HEAPFILL_BUILT_VERSION "@PROJECT_VERSION@")
]])
endfunction()

# heapfill_build_as_program(TARGET OPTIMIZE)
#
# Compiles TARGET's sources as a program's: at the optimisation OPTIMIZE
# (none or size), given last on the compiler's command line, after the
# flags of any build type, so Release's -O3 or Debug's -O0 never replaces
# it; without exceptions; hardened on Linux.  For a program, and for the
# parts a program is made of.
function(heapfill_build_as_program target optimize)
    if(optimize STREQUAL "none")
        set(gnu_opt -O0)
        set(msvc_opt /Od)
    elseif(optimize STREQUAL "size")
        set(gnu_opt -Os)
        set(msvc_opt /O1)
    else()
        message(FATAL_ERROR "heapfill_build_as_program: OPTIMIZE must be none or size")
    endif()
    heapfill_target_defaults(${target})
    # The programs are C++ that throws nothing: without exceptions no
    # compiler links its C++ runtime in for them (Clang would, for the
    # terminate handlers of what it cannot prove will not throw).
    if(HEAPFILL_CL_STYLE)
        target_compile_options(${target} PRIVATE ${msvc_opt})
    else()
        target_compile_options(${target} PRIVATE ${gnu_opt} -fno-exceptions)
    endif()
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # Hardened as Debian builds its own programs: position-independent,
        # and canaries on the stack.
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_compile_options(${target} PRIVATE -fstack-protector-strong)
        # The fortified C library calls check what the compiler can prove
        # about a buffer, which it can only do when it optimises.
        if(NOT optimize STREQUAL "none")
            target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
        endif()
    endif()
endfunction()

# heapfill_add_program(NAME OPTIMIZE none|size [SOURCE FILE] [PARTS LIBRARY...])
#
# Defines one of the programs, from src/main.cpp (the probe) unless SOURCE
# names another file of src/, linked with the libraries PARTS (each built
# with heapfill_build_as_program too).
function(heapfill_add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OPTIMIZE;SOURCE" "PARTS")
    if(NOT arg_SOURCE)
        set(arg_SOURCE main.cpp)
    endif()

    add_executable(${name} ${PROJECT_SOURCE_DIR}/src/${arg_SOURCE})
    # The one list of the programs, which the install and the packages read.
    set_property(GLOBAL APPEND PROPERTY HEAPFILL_PROGRAMS ${name})
    heapfill_build_as_program(${name} ${arg_OPTIMIZE})
    target_link_libraries(${name} PRIVATE ${arg_PARTS})
    # What --version answers: the program's own name, and the project's one
    # version.
    target_compile_definitions(${name} PRIVATE
        HEAPFILL_PROGRAM="${name}" HEAPFILL_VERSION="${PROJECT_VERSION}")

    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # The program calls only the C library, so it needs nothing else at
        # run time: drop the C++ runtime and the rest that a C++ driver
        # links by default.
        target_link_options(${name} PRIVATE -Wl,--as-needed)
        # Relocations read-only once the program has started.
        target_link_options(${name} PRIVATE -Wl,-z,relro,-z,now)
        # A static program is one file that runs anywhere: dropped alone into
        # a minimal container or a rescue system, it shows what a process
        # gets there.  It stays position-independent where the toolchain
        # can link it so.
        if(HEAPFILL_STATIC AND HEAPFILL_HAVE_STATIC_PIE)
            target_link_options(${name} PRIVATE -static-pie)
        elseif(HEAPFILL_STATIC)
            target_link_options(${name} PRIVATE -static)
        else()
            target_link_options(${name} PRIVATE -pie)
        endif()
    endif()

    # On Windows: a console program that may use more than 2 GiB of address
    # space (GNU ld and lld mark every 64-bit image so by themselves), and
    # with MinGW one that carries its GCC runtime inside, so that the .exe
    # alone runs on any 64-bit Windows with just kernel32 and the C runtime
    # DLL.
    if(WIN32)
        if(HEAPFILL_CL_STYLE)
            target_link_options(${name} PRIVATE /LARGEADDRESSAWARE /SUBSYSTEM:CONSOLE)
        else()
            target_link_options(${name} PRIVATE -static -mconsole)
        endif()
    endif()
endfunction()
