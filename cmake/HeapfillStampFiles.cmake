# SPDX-License-Identifier: MIT
#
# Run by cpack once the package's tree is staged: every file and link in it
# gets the source's time, so that archives (which keep each file's time)
# come out the same wherever and whenever they are made.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    if(staged)
        execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endif()
