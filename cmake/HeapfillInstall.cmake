# Where the programs, the manual and the README go, and the packages made
# from that tree with CPack: .deb and .tar.gz on Linux, .zip for Windows.
include(GNUInstallDirs)

if(WIN32)
    # A Windows user unpacks the .zip and finds the programs at its top.
    install(TARGETS heapfill heapfill_alt RUNTIME DESTINATION .)
    install(FILES README.md DESTINATION .)
else()
    install(TARGETS heapfill heapfill_alt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # One page covers both programs; heapfill_alt(1) is a link to it.
    set(alt_page ${PROJECT_BINARY_DIR}/heapfill_alt.1)
    file(CREATE_LINK heapfill.1 ${alt_page} SYMBOLIC)
    install(FILES man/heapfill.1 ${alt_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(HEAPFILL_MAINTAINER "heapfill developers <heapfill@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME heapfill)
set(CPACK_PACKAGE_VENDOR "heapfill developers")
set(CPACK_PACKAGE_CONTACT "${HEAPFILL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "probe how much memory one process can obtain and fill")
set(CPACK_PACKAGE_DESCRIPTION [=[
heapfill takes 500 MiB blocks from the heap one after another, writes every
byte of each, and prints the running total after every block, until the heap
refuses one. Every figure it prints is memory that is really held and
written, so it shows what a machine, a container or a job limit grants one
process. heapfill_alt is the same program optimised for size.]=])
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB TGZ)
endif()
include(CPack)
