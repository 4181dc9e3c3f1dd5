#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# skipped_tests.sh DIR
#
# Run by ctest once its tests have ended (CTestCustom.cmake), so that it
# closes the run's own output wherever that goes (a terminal, a pipe, a
# file): every test that skipped in this run, or left a part of itself
# out, with why.
set -euo pipefail
dir=$1
shopt -s nullglob
notes=("$dir"/*)
if ((${#notes[@]} == 0)); then
    echo "No test was skipped, in whole or in part."
else
    in_part=$({ grep -l '^[^:]* (in part): ' "${notes[@]}" || true; } | wc -l)
    echo "$((${#notes[@]} - in_part)) skipped, $in_part in part, and why:"
    cat "${notes[@]}" | sed 's/^/  /'
fi
