#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# skipped_tests.sh DIR
#
# Run by ctest once its tests have ended (CTestCustom.cmake), so that it
# closes the run's own output wherever that goes (a terminal, a pipe, a
# file): every test that skipped in this run, or left a part of itself
# out, with why; and last, the run's verdict, read from ctest's own log of
# it (Testing/Temporary/LastTest.log in the folder ctest runs in), so
# that nothing comes after it.
set -euo pipefail
dir=$1
# ctest writes its log as LastTest.log.tmp until it has ended.  Where it
# ran no test (a listing, ctest -N or --show-only=json-v1, which a reader
# takes whole), nothing is added to its output.
log=Testing/Temporary/LastTest.log.tmp
ran=0
if [[ -f $log ]]; then
    ran=$(grep -c '^".*" end time:' "$log" || true)
    ((ran > 0)) || exit 0
fi
shopt -s nullglob
notes=("$dir"/*)
skipped=0
if ((${#notes[@]} == 0)); then
    echo "No test was skipped, in whole or in part."
else
    in_part=$({ grep -l '^[^:]* (in part): ' "${notes[@]}" || true; } | wc -l)
    skipped=$((${#notes[@]} - in_part))
    echo "$skipped skipped, $in_part in part, and why:"
    cat "${notes[@]}" | sed 's/^/  /'
fi
# The tests that ran: every test ctest ended, but those skipped whole.
if [[ -f $log ]]; then
    awk -v skipped="$skipped" '
        /^Test Failed\./ { failed = 1 }
        /^".*" end time:/ {
            ended++
            if (failed) { name = $0; sub(/^"/, "", name); sub(/" end time:.*/, "", name); list = list "\n  " name; count++ }
            failed = 0
        }
        END {
            ran = ended - skipped
            tests = ran == 1 ? "test" : "tests"
            if (count == 0 && ran == 1) print "The verdict: the one test that ran passed."
            else if (count == 0) print "The verdict: all " ran " tests that ran passed."
            else print "The verdict: " count " of the " ran " " tests " that ran failed:" list
        }' "$log"
fi
