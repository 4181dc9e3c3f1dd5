# SPDX-License-Identifier: MIT
#
# The environment module, for Lmod and Environment Modules, as an install
# writes it: the template deploy/modules/heapfill.in, configured at
# configure time, gets the prefix of the install in hand.  Each install
# writes its own copy, so that installs to other places at once do not mix
# their prefixes.  An archive's prefix is wherever it is unpacked, so
# there the module finds it from its own place: NAME/VERSION under
# PREFIX/share/heapfill/modulefiles.
cmake_policy(VERSION 3.25)

# heapfill_install_module(TEMPLATE WORK_DIR DESTINATION VERSION): in an
# install's script, the module for CMAKE_INSTALL_PREFIX (in $DESTDIR),
# written under WORK_DIR and installed as DESTINATION/VERSION.  A macro,
# so that the install's list of what it wrote gets the file.
macro(heapfill_install_module template work destination version)
    if(CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/" AND "$ENV{DESTDIR}" STREQUAL "")
        set(HEAPFILL_MODULE_PREFIX
            "[file dirname [file dirname [file dirname [file dirname [file dirname $ModulesCurrentModulefile]]]]]")
    else()
        set(HEAPFILL_MODULE_PREFIX "{${CMAKE_INSTALL_PREFIX}}")
    endif()
    string(MD5 heapfill_module_place "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    configure_file(${template} ${work}/${heapfill_module_place}/${version} @ONLY)
    file(INSTALL ${work}/${heapfill_module_place}/${version} DESTINATION ${CMAKE_INSTALL_PREFIX}/${destination})
endmacro()
