# SPDX-License-Identifier: MIT
#
# What ctest says of the tests of a build, for the scripts that check them
# (contributing_map.cmake, test_settings.cmake): included, not run.

# heapfill_test_listing(BUILD_DIR VAR COUNT_VAR): ctest's listing of the
# tests of BUILD_DIR (its JSON) into VAR, and how many there are.
function(heapfill_test_listing build_dir var count_var)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build_dir} --show-only=json-v1
        OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(JSON count LENGTH "${listing}" tests)
    set(${var} "${listing}" PARENT_SCOPE)
    set(${count_var} ${count} PARENT_SCOPE)
endfunction()

# heapfill_test_properties(LISTING_VAR I PREFIX): the name of test I of
# the listing in LISTING_VAR in PREFIX_name, and each of its properties'
# values (as JSON) in PREFIX_<PROPERTY>, which the caller clears first.
function(heapfill_test_properties listing_var i prefix)
    string(JSON name GET "${${listing_var}}" tests ${i} name)
    set(${prefix}_name "${name}" PARENT_SCOPE)
    string(JSON properties ERROR_VARIABLE none GET "${${listing_var}}" tests ${i} properties)
    if(none)
        return()
    endif()
    string(JSON count LENGTH "${properties}")
    math(EXPR last "${count} - 1")
    foreach(p RANGE ${last})
        string(JSON property GET "${properties}" ${p} name)
        string(JSON value GET "${properties}" ${p} value)
        set(${prefix}_${property} "${value}" PARENT_SCOPE)
    endforeach()
endfunction()
