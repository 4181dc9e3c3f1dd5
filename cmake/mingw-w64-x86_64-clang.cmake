# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's clang and lld, against the
# MinGW-w64 headers and libraries that Debian's g++-mingw-w64-x86-64
# installs.  This clang finds MinGW-w64's C headers and import libraries by
# itself, but not GCC's C++ headers and runtime libraries: they are asked of
# the MinGW-w64 GCC driver, so no version folder is named here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${triplet})

find_program(HEAPFILL_MINGW_GXX NAMES ${triplet}-g++ REQUIRED)
execute_process(COMMAND ${HEAPFILL_MINGW_GXX} -E -x c++ -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)End of search list.*" "\\1"
    search "${search}")
string(REGEX MATCHALL "[^\n ]+" search "${search}")
set(cxx_include_dirs "")
foreach(dir IN LISTS search)
    if(dir MATCHES "/c\\+\\+(/|$)")
        file(REAL_PATH ${dir} dir)
        list(APPEND cxx_include_dirs ${dir})
    endif()
endforeach()
if(NOT cxx_include_dirs)
    message(FATAL_ERROR "${HEAPFILL_MINGW_GXX} names no C++ header folder")
endif()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${cxx_include_dirs})

execute_process(COMMAND ${HEAPFILL_MINGW_GXX} -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_lib_dir ${libgcc} DIRECTORY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${gcc_lib_dir}")

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
