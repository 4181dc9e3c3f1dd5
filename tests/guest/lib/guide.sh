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
# accepts) is described in DOCUMENT, which describes no other.
set -euo pipefail
source "$(dirname "$0")/../../lib.sh"
source "$(dirname "$0")/report_forms.sh"
document=$1
tree=$(cd "$(dirname "$document")/.." && pwd)
shift
# The marked lines DOCUMENT describes, as the runner reads them.
forms=$(report_forms "$document")
described=" $(sed 's/^^@@\([a-z]*\).*/\1/' <<<"$forms" | sort -u | tr '\n' ' ')"
accepted=" "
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
