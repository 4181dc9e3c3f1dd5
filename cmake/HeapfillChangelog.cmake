# SPDX-License-Identifier: MIT
#
# The documents Debian wants, made from the ones kept for people: the
# changelog from CHANGELOG.md, whose entries open with "## VERSION (DATE)"
# followed by "- " items, and the copyright file from LICENSE.

# heapfill_read_changelog(FILE VERSION_VAR DATE_VAR)
#
# The version and date (YYYY-MM-DD) of the newest entry.
function(heapfill_read_changelog file version_var date_var)
    file(STRINGS ${file} headings REGEX "^## ")
    list(GET headings 0 newest)
    if(NOT newest MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
        message(FATAL_ERROR "${file}: the newest entry must open with \"## VERSION (YYYY-MM-DD)\"")
    endif()
    set(${version_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${date_var} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

# A date YYYY-MM-DD as Debian's changelog writes it, at midnight UTC:
# "Thu, 31 Dec 2026 00:00:00 +0000".
function(_heapfill_rfc2822_date date out_var)
    string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${date}")
    set(year ${CMAKE_MATCH_1})
    math(EXPR month "${CMAKE_MATCH_2}")
    math(EXPR day "${CMAKE_MATCH_3}")
    # Sakamoto's rule for the day of the week (0 is Sunday).
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR index "${month} - 1")
    list(GET offsets ${index} offset)
    if(month LESS 3)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
    set(weekdays Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET weekdays ${weekday} weekday_name)
    list(GET months ${index} month_name)
    string(REGEX MATCH "^[0-9]+" real_year "${date}")
    if(day LESS 10)
        set(day "0${day}")
    endif()
    set(${out_var} "${weekday_name}, ${day} ${month_name} ${real_year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# heapfill_write_debian_changelog(FILE MAINTAINER OUTPUT)
#
# Every entry of FILE, newest first, in the form of debian/changelog.
function(heapfill_write_debian_changelog file maintainer output)
    file(STRINGS ${file} lines)
    set(text "")
    set(open_entry "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)$")
            string(APPEND text "${open_entry}")
            _heapfill_rfc2822_date(${CMAKE_MATCH_2} date)
            string(APPEND text "heapfill (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
            set(open_entry "\n -- ${maintainer}  ${date}\n\n")
        elseif(open_entry STREQUAL "")
            # The file's own heading and preamble.
        elseif(line MATCHES "^- (.*)$")
            string(APPEND text "  * ${CMAKE_MATCH_1}\n")
        elseif(line MATCHES "^  +(.*)$")
            string(APPEND text "    ${CMAKE_MATCH_1}\n")
        endif()
    endforeach()
    string(REGEX REPLACE "\n\n$" "\n" closing "${open_entry}")
    file(WRITE ${output} "${text}${closing}")
endfunction()

# heapfill_write_debian_copyright(LICENSE OUTPUT)
#
# The machine-readable copyright file, with the licence's text in it.
function(heapfill_write_debian_copyright license output)
    file(STRINGS ${license} lines)
    set(body "")
    set(copyright "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^Copyright \\(c\\) (.*)$")
            set(copyright "${CMAKE_MATCH_1}")
        elseif(line STREQUAL "")
            string(APPEND body " .\n")
        else()
            string(APPEND body " ${line}\n")
        endif()
    endforeach()
    # The licence's title and the notice above are said in the fields.
    string(REGEX REPLACE "^ MIT License\n \\.\n \\.\n" "" body "${body}")
    file(WRITE ${output}
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: heapfill\n"
        "\n"
        "Files: *\n"
        "Copyright: ${copyright}\n"
        "License: Expat\n"
        "${body}")
endfunction()
