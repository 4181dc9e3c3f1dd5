# SPDX-License-Identifier: MIT
#
# heapfill_tree_files(TREE FILES WHY)
#
# The tree's own files, which the release packs into its source tarball:
# git's list in a checkout, the list a source tarball carries in a tree
# unpacked from one.  Nothing else can tell them from whatever else lies in
# the folder (a build, a user's notes), so a plain archive of the tree, or
# a copy of a checkout without its .git, has no such list.  Sets FILES to
# the names, relative to TREE, or WHY to why they cannot be known and what
# tree to take instead.
function(heapfill_tree_files tree files_var why_var)
    set(files "")
    set(why "")
    if(EXISTS ${tree}/.git)
        find_package(Git QUIET)
        if(Git_FOUND)
            execute_process(COMMAND ${GIT_EXECUTABLE} -C ${tree} -c core.quotepath=off ls-files
                OUTPUT_VARIABLE files RESULT_VARIABLE status ERROR_VARIABLE said)
            if(NOT status EQUAL 0)
                set(why "git cannot list the files of ${tree}: ${said}")
            endif()
            string(REPLACE "\n" ";" files "${files}")
        else()
            set(why "${tree} is a git checkout, but git, which lists its files, is not "
                "installed: install it (apt-get install git)")
        endif()
    elseif(EXISTS ${tree}/.heapfill-source)
        file(STRINGS ${tree}/.heapfill-source files REGEX "^file ")
        list(TRANSFORM files REPLACE "^file " "")
    else()
        set(why "${tree} is neither a git checkout nor unpacked from the release's source "
            "tarball, so which of its files are the tree's is not known: take a clone of the "
            "repository (git clone) or the release's heapfill-VERSION.tar.gz")
    endif()
    list(FILTER files EXCLUDE REGEX "^$")
    list(SORT files)
    string(CONCAT why ${why})
    set(${files_var} "${files}" PARENT_SCOPE)
    set(${why_var} "${why}" PARENT_SCOPE)
endfunction()
