#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# documented.sh DOCUMENT NAME:RUNNER...
#
# Every case of every guest's table has its row in DOCUMENT (the guide to
# the suite), naming its test, NAME_CASE: a case added to a table and not
# to the guide, or taken from one and not the other, fails here.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
document=$1
shift
for guest in "$@"; do
    name=${guest%%:*}
    runner=${guest#*:}
    read -ra cases <<<"$(bash "$runner" facts | sed -n 's/^cases //p')"
    echo "${#cases[@]} cases of ${name}, each to have its row"
    for case in "${cases[@]}"; do
        grep -q "^| .*\`${name}_$case\`" "$document" ||
            fail "$(basename "$document") has no row for ${name}_$case, a case of $(dirname "$runner")/cases"
    done
    # And no row for a case the table does not have.
    for row in $(grep -o "^| \`${name}_[a-z0-9-]*\`" "$document" | sed "s/^| \`${name}_//; s/\`$//"); do
        [[ " ${cases[*]} " == *" $row "* ]] ||
            fail "$(basename "$document") has a row for ${name}_$row, which is no case of $(dirname "$runner")/cases"
    done
done
passed
