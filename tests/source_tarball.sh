#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# source_tarball.sh TARBALL VERSION
#
# The release's source tarball as a packager meets it: unpacked into a
# fresh folder, where there is no git, it builds with the commands of a
# checkout, passes the suite's fast lane and makes its packages, which
# carry the tarball's time; and README's `rpmbuild -ta` for Debian builds
# the binary RPM from it, as RPM-based systems' packagers do, in a home of
# the test's own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

tarball=$1
version=$2
need_file "$tarball" "no source tarball at $tarball (it is made with the release, which reproducible_release builds)"
work=$(mktemp -d "${TMPDIR:-/tmp}/heapfill-tarball.XXXXXX")
trap 'rm -rf "$work"' EXIT


tar -xzf "$tarball" -C "$work"
tree=$work/heapfill-$version
[[ -f $tree/CMakeLists.txt ]] || { echo "FAILED: the tarball has no heapfill-$version/CMakeLists.txt"; exit 1; }
[[ ! -e $tree/.git ]] || fail "the tarball carries .git"
epoch=$(sed -n 's/^epoch //p' "$tree/.heapfill-source")

# What a checkout's contributor runs, from the unpacked tree.
(
    cd "$tree"
    cmake --preset default >"$work/configure.log"
    cmake --build --preset default >"$work/build.log"
    ctest --preset fast >"$work/fast.log"
    cpack --preset default >"$work/cpack.log"
) || {
    tail -30 "$work"/*.log
    exit 1
}
grep -E "tests passed|Total Test time" "$work/fast.log"
deb=$(ls "$tree"/build/default/heapfill_"$version"_*.deb)
echo "made $(basename "$deb") and $(cd "$tree/build/default" && ls heapfill-*.tar.gz)"
mtimes=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{print $4 "T" $5}' | sort -u)
[[ $mtimes == "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%S)" ]] ||
    fail "the .deb's files carry $mtimes, not the tarball's time $epoch"

# README's rpmbuild -ta, in a home of its own.
if ! command -v rpmbuild >/dev/null; then
    fail "rpmbuild is not installed (apt-get install rpm)"
else
    build_rpm=$(readme_block "rpm: debian")
    build_rpm=${build_rpm//heapfill-1.0.0.tar.gz/$(basename "$tarball")}
    (cd "$(dirname "$tarball")" && HOME=$work bash -e -c "$build_rpm") >"$work/rpmbuild.log" 2>&1 || {
        tail -30 "$work/rpmbuild.log"
        echo "FAILED: README's '$build_rpm' fails"
        exit 1
    }
    rpm=$(ls "$work"/rpmbuild/RPMS/*/heapfill-"$version"-1*.rpm)
    echo "rpmbuild -ta made $(basename "$rpm")"
    [[ $(rpm -qp --qf '%{NAME} %{VERSION} %{LICENSE}' "$rpm") == "heapfill $version MIT" ]] ||
        fail "rpmbuild -ta's package says $(rpm -qp --qf '%{NAME} %{VERSION} %{LICENSE}' "$rpm")"
    listed=$(rpm -qlp "$rpm")
    for file in /usr/bin/heapfill /usr/bin/heapfill_alt /usr/bin/heapfill-limits \
        /usr/share/man/man1/heapfill.1.gz /usr/share/man/man1/heapfill-limits.1.gz \
        /usr/share/doc/heapfill/README.md; do
        grep -qx "$file" <<<"$listed" || fail "rpmbuild -ta's package has no $file"
    done
    [[ $(rpm -qp --licensefiles "$rpm") == /usr/share/licenses/heapfill*/MIT.txt ]] ||
        fail "rpmbuild -ta's package marks no MIT.txt as its licence"
    # Its programs, installed into a root of their own, run as they must.
    rpm_root=(rpm --root "$work/root" --dbpath /var/lib/rpm)
    "${rpm_root[@]}" --initdb && "${rpm_root[@]}" -i --nodeps "$rpm" 2>/dev/null || fail "rpm -i failed"
    for program in heapfill heapfill_alt; do
        cap_mib=$((HEAPFILL_ROOM_MIB + HEAPFILL_BLOCK_MIB))
        out=$("$HEAPFILL_MEMORY_BUDGET_TOOL" $cap_mib prlimit --as=$((cap_mib * 1048576)) \
            "$work/root/usr/bin/$program")
        [[ $out == "$(refused 1)" ]] || fail "$program from rpmbuild -ta's package printed: $out"
    done
fi

passed && echo "the tarball builds, passes the fast lane and packages, also by rpmbuild -ta"
passed
