#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# signing.sh TREE
#
# The release's signature, with a throwaway key in a gpg home of the test's
# own: the release's last step, given the key, writes SHA256SUMS.asc beside
# SHA256SUMS; gpgv, with only that key, accepts it, and refuses it once
# SHA256SUMS is changed; and without a key there is no signature.
set -euo pipefail
source "$(dirname "$0")/shell/lib.sh"
need_tools "gpg gpgv" gpg gpgv gpgconf

tree=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/heapfill-sign.XXXXXX")
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
cleanup() {
    gpgconf --kill all 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT


gpg --batch --quiet --passphrase '' --quick-gen-key 'heapfill release test <release-test@heapfill.invalid>' \
    ed25519 sign 1d
key=$(gpg --with-colons --list-secret-keys | sed -n 's/^fpr:::::::::\([0-9A-F]*\):$/\1/p' | head -1)
gpg --export "$key" >"$work/key.gpg"
echo "throwaway key $key"

# Two packages, gathered as the release gathers its own.
mkdir "$work/packages"
echo one >"$work/packages/heapfill_0_test.deb"
echo two >"$work/packages/heapfill-0.tar.gz"
dist() {
    cmake -DDIST_DIR="$work/dist" -DPACKAGE_DIRS="$work/packages" "$@" \
        -P "$tree/cmake/HeapfillDist.cmake" >/dev/null
}

dist
[[ ! -e $work/dist/SHA256SUMS.asc ]] || fail "without a key, SHA256SUMS.asc was written"

dist -DSIGNING_KEY="$key"
if [[ ! -f $work/dist/SHA256SUMS.asc ]]; then
    fail "with a key, no SHA256SUMS.asc"
else
    head -1 "$work/dist/SHA256SUMS.asc"
    gpgv --keyring "$work/key.gpg" "$work/dist/SHA256SUMS.asc" "$work/dist/SHA256SUMS" ||
        fail "gpgv does not accept the signature"
    echo "0000000000000000000000000000000000000000000000000000000000000000  heapfill-0.tar.gz" >>"$work/dist/SHA256SUMS"
    if gpgv --keyring "$work/key.gpg" "$work/dist/SHA256SUMS.asc" "$work/dist/SHA256SUMS" 2>/dev/null; then
        fail "gpgv accepts the signature of a changed SHA256SUMS"
    else
        echo "a changed SHA256SUMS is refused"
    fi
fi

passed
