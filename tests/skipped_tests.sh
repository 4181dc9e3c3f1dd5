#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# skipped_tests.sh DIR
#
# The suite's last test: every test that skipped in this run, with why.
# ctest shows a passing test's output only with -V, so the list also goes
# to the runner's own output, where it closes the run.
set -euo pipefail
dir=$1
shopt -s nullglob
notes=("$dir"/*)
if ((${#notes[@]} == 0)); then
    summary="No test was skipped."
else
    summary="${#notes[@]} skipped, and why:"$'\n'$(cat "${notes[@]}" | sed 's/^/  /')
fi
echo "$summary"
# Only where that output is a stream (a terminal or a pipe): opened anew, a
# file would be written over from its start.
runner_out=/proc/$PPID/fd/1
if [[ -p $runner_out || -c $runner_out || -S $runner_out ]] && [[ -w $runner_out ]]; then
    echo "$summary" >"$runner_out" || true
fi
rm -rf "$dir"
