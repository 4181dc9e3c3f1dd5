#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# release_signature.sh TREE
#
# README's signing of a release and its check, as typed, with a throwaway
# key in a gpg home of the test's own: README's configure line is taken and
# hands the key to the release's last step; that step, given the key,
# writes SHA256SUMS.asc beside SHA256SUMS (and without one, none); README's
# export of the public key and its check of a download accept the
# signature, and refuse it once SHA256SUMS is changed; and an armored
# export is refused, as README says.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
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
echo "throwaway key $key"

# README's commands, with the key.
sign=$(readme_block "release: sign")
verify=$(readme_block "release: verify")
[[ -n $sign && -n $verify ]] || { echo "FAILED: README.md has no signing or checking block"; exit 1; }
sign=$(sed "s/\bKEY\b/$key/g" <<<"$sign")
configure=${sign%%$'\n'*}
configure=${configure%% && *}
export_key=${sign#*$'\n'}

# Its configure line, into a folder of the test's own, hands the key to
# the release's last step.
# A tree whose own files cannot be known (a plain archive) refuses it at
# once, saying why, as README says.
if (cd "$tree" && $configure -B "$work/release" >"$work/configure.log" 2>&1); then
    grep -q "^HEAPFILL_SIGNING_KEY:STRING=$key$" "$work/release/CMakeCache.txt" 2>/dev/null ||
        fail "README's configure line does not set HEAPFILL_SIGNING_KEY"
    grep -q -- "-DSIGNING_KEY=$key[\" ].*HeapfillDist.cmake" "$work/release/build.ninja" 2>/dev/null ||
        fail "the release's last step is not given the key"
elif said=$(tr -s ' \n' ' ' <"$work/configure.log") &&
    [[ $said == *"The release cannot be made here: "* ]]; then
    why=${said#*The release cannot be made here: }
    echo "SKIP PART: README's '$configure', refused as it must be: ${why%%. Call Stack*}"
else
    tail -20 "$work/configure.log"
    fail "README's '$configure' is refused"
fi

# That step, on two packages gathered as the release gathers its own.
mkdir "$work/packages"
echo one >"$work/packages/heapfill_0_test.deb"
echo two >"$work/packages/heapfill-0.tar.gz"
dist() {
    rm -rf "$work/dist"
    cmake -DDIST_DIR="$work/dist" -DPACKAGE_DIRS="$work/packages" "$@" \
        -P "$tree/cmake/release/HeapfillDist.cmake" >/dev/null
}
dist
[[ ! -e $work/dist/SHA256SUMS.asc ]] || fail "without a key, SHA256SUMS.asc was written"
dist -DSIGNING_KEY="$key"
[[ -f $work/dist/SHA256SUMS.asc ]] || { fail "with a key, no SHA256SUMS.asc"; passed; }
head -1 "$work/dist/SHA256SUMS.asc"

# The maker's export of the key and a user's check, in the download's folder.
cd "$work/dist"
bash -e -c "$export_key" || fail "README's '$export_key' fails"
if said=$(bash -e -c "$verify" 2>&1); then
    echo "README's check accepts the signed release"
else
    fail "README's check refuses the signed release: $said"
fi
cp SHA256SUMS SHA256SUMS.signed
echo "0000000000000000000000000000000000000000000000000000000000000000  heapfill-0.tar.gz" >>SHA256SUMS
if bash -e -c "$verify" >/dev/null 2>&1; then
    fail "README's check accepts the signature of a changed SHA256SUMS"
else
    echo "a changed SHA256SUMS is refused"
fi
mv SHA256SUMS.signed SHA256SUMS
gpg --export --armor "$key" >heapfill-release-key.gpg
if said=$(bash -e -c "$verify" 2>&1); then
    fail "an armored key is taken, though README says gpgv refuses it"
elif [[ $said != *"invalid packet"* ]]; then
    fail "an armored key is refused otherwise than README says: $said"
else
    echo "an armored key is refused: invalid packet"
fi

passed
