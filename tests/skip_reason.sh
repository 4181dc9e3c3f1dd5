#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# skip_reason.sh NAME COMMAND...
#
# Runs a test's command as it is, and where the runner asks for it
# (HEAPFILL_SKIP_DIR) notes under NAME why the test skipped (status 77, or
# a line that begins "SKIP: "), or, where it passed with a part of itself
# left out, why each part was (a line that begins "SKIP PART: "), for the
# list at the end of the run.
set -uo pipefail
name=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [[ -n ${HEAPFILL_SKIP_DIR:-} ]]; then
    mkdir -p "$HEAPFILL_SKIP_DIR"
    if ((status == 77)) || grep -q '^SKIP: ' "$out"; then
        echo "$name: $(grep -m1 '^SKIP: ' "$out" | cut -c7-)" >"$HEAPFILL_SKIP_DIR/$name"
    elif grep -q '^SKIP PART: ' "$out"; then
        sed -n "s/^SKIP PART: /$name (in part): /p" "$out" >"$HEAPFILL_SKIP_DIR/$name"
    fi
fi
exit "$status"
