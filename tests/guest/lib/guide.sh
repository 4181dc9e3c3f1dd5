#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# guide.sh DOCUMENT NAME:RUNNER...
#
# What DOCUMENT (the guide to the suite) says of the guests is what they
# are, and says it once.  A guest's case is written once: its line in the
# guest's table, under the comment that says what it proves; so every case
# of every guest's table (the cases its runner lists) has a comment right
# above its line, or right above the lines of cases its own line follows,
# and DOCUMENT names every table and copies no case.  And every marked
# line a guest may report in (its runner's report_tags, those a boot
# accepts) is described in DOCUMENT, which describes no other.  Every word
# a case's line says is one DOCUMENT describes for every guest (its table
# of words), or one its table's head describes for its own ("#   WORD"): a
# word misspelt would otherwise be read as no word, and what it asks left
# unchecked.
set -euo pipefail
source "$(dirname "$0")/../../lib.sh"
source "$(dirname "$0")/report_forms.sh"
source "$(dirname "$0")/case_line.sh"
document=$1
tree=$(cd "$(dirname "$document")/.." && pwd)
shift
# The marked lines DOCUMENT describes, as the runner reads them.
forms=$(report_forms "$document")
described=" $(sed 's/^^@@\([a-z]*\).*/\1/' <<<"$forms" | sort -u | tr '\n' ' ')"
accepted=" "
# The words DOCUMENT's table of them describes for every guest.
common=" $(awk '/^\| word \| / { inside = 1; next }
    inside && /^\|---/ { next }
    inside && /^\| `/ { print }
    inside && !/^\|/ { exit }' "$document" | sed 's/^| `\([a-z_]*\).*/\1/' | tr '\n' ' ')"
[[ $common != " " ]] || fail "$(basename "$document") has no table of the words a case's line says"
for guest in "$@"; do
    name=${guest%%:*}
    runner=${guest#*:}
    table=$(realpath --relative-to="$tree" "$(dirname "$runner")/cases")
    facts=$(bash "$runner" facts)
    read -ra cases <<<"$(sed -n 's/^cases //p' <<<"$facts")"
    echo "${#cases[@]} cases of ${name}, each to be under its comment in $table"
    # The cases whose line has no comment above it: after a line of code,
    # a blank line or the table's start, not a comment or another case's.
    uncommented=$(awk '
        /^guest_case / { if (!commented) print $2; next }
        { commented = /^#/ }' "$tree/$table")
    for case in "${cases[@]}"; do
        [[ " "$(echo $uncommented)" " != *" $case "* ]] ||
            fail "the case $case of $table has no comment above its line to say what it proves"
    done
    # Each word of each line, against every guest's and the table's own.
    own=" $(sed -n 's/^#   \([a-z_][a-z_]*\)\([= ].*\)\{0,1\}$/\1/p' "$tree/$table" | tr '\n' ' ')"
    while IFS=$'\t' read -r case words; do
        for word in $words; do
            [[ "$common$own" == *" ${word%%=*} "* ]] ||
                fail "the case $case of $table says $word, a word neither $(basename "$document") nor the table's head describes"
        done
    done < <(guest_case() { printf '%s\t%s\n' "$1" "$2"; }; source "$tree/$table")
    # Each case's heapfill-limits run before it, where the guest makes it
    # of the case's command (its runner's facts say so), is one that
    # changes the command: one left as it is would be a real fill.
    if grep -qx 'limits_from_commands yes' <<<"$facts"; then
        while IFS=$'\t' read -r case words command; do
            command=${command//PROGRAM/heapfill}
            if predicts "$words" && [[ $(limits_command "$command") == "$command" ]]; then
                fail "the case $case of $table predicts, but limits_command makes no heapfill-limits run of its command: add its runtime's rule to tests/guest/lib/case_line.sh"
            fi
        done < <(guest_case() { printf '%s\t%s\t%s\n' "$1" "$2" "$3"; }; source "$tree/$table")
    fi
    grep -qF "\`$table\`" "$document" ||
        fail "$(basename "$document") does not name $table, as \`$table\`"
    for tag in $(sed -n 's/^report_tags //p' <<<"$facts"); do
        [[ $described == *" $tag "* ]] ||
            fail "$(basename "$document") does not describe the report's @@$tag lines, which ${name}'s boot accepts"
        accepted+="$tag "
    done
done
# And no line the guests do not send.
for tag in $described; do
    [[ $accepted == *" $tag "* ]] ||
        fail "$(basename "$document") describes @@$tag lines, which no guest's boot accepts"
done
passed
