#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# skip_reason.sh NAME COMMAND...
#
# Runs a test's command as it is, and where the runner asks for it
# (HEAPFILL_SKIP_DIR) and the test skipped (status 77, or a line that begins
# "SKIP: "), notes why under NAME, for the suite's last test to print.
set -uo pipefail
name=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [[ -n ${HEAPFILL_SKIP_DIR:-} ]] && { ((status == 77)) || grep -q '^SKIP: ' "$out"; }; then
    mkdir -p "$HEAPFILL_SKIP_DIR"
    echo "$name: $(grep -m1 '^SKIP: ' "$out" | cut -c7-)" >"$HEAPFILL_SKIP_DIR/$name"
fi
exit "$status"
