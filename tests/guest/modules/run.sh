#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# run.sh SYSTEM WORK_DIR CMAKE BUILD_DIR VERSION
#
# The environment module as a site's users meet it, under SYSTEM (lmod or
# environment-modules): a Debian 12 root of its own with SYSTEM and man-db,
# made by mmdebstrap in WORK_DIR (once, from this machine's Debian
# sources; nothing is installed here), BUILD_DIR installed into it under
# the prefix /opt/heapfill/VERSION, and the module it wrote copied into
# the module path SYSTEM reads, as README says a site does.  Then, as the
# ordinary user in a login shell: the module loads, puts the program on
# PATH and its manual on MANPATH without hiding the system's pages, and
# its unload leaves PATH as it was and man searching the same folders
# again (each system may leave an empty element of MANPATH behind); and
# the module of the build's archive, unpacked, loads from there.
set -euo pipefail
source "$(dirname "$0")/../lib/roots.sh"
system=$1 cache=$2 cmake=$3 build=$4 version=$5
need_root "the root is made by mmdebstrap and entered with chroot as root"
need_tools mmdebstrap mmdebstrap

# Where each system looks for modules first on Debian 12.
case $system in
    lmod) module_path=/etc/lmod/modules ;;
    environment-modules) module_path=/etc/environment-modules/modules ;;
    *) fail "no module system $system" && exit 1 ;;
esac

# A root for commands, not for booting: no kernel, no init.
debian_packages=man-db
debian_root "$cache" "the $system root" "$system"

root=$cache/root prefix=/opt/heapfill/$version
rm -rf "${root:?}/opt/heapfill" "${root:?}$module_path/heapfill"
DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$root$module_path/heapfill"
cp "$root$prefix/share/heapfill/modulefiles/heapfill/$version" "$root$module_path/heapfill/"

# And the build's archive, unpacked where a user likes: its module finds
# the prefix from its own place, and is found by `module use`.
unpacked_in=/opt/unpacked
rm -rf "$cache/archive" "${root:?}$unpacked_in"
mkdir -p "$root$unpacked_in"
"$(dirname "$cmake")/cpack" -G TGZ -B "$cache/archive" --config "$build/CPackConfig.cmake" >/dev/null
tar -xzf "$cache/archive"/heapfill-*.tar.gz -C "$root$unpacked_in"
unpacked=$(cd "$root" && echo ".$unpacked_in"/heapfill-*)
unpacked=${unpacked#.}

# What the user does, and what each step must print.
steps=$(
    cat <<STEPS
before=\$PATH before_man=\$(manpath 2>/dev/null | tr : '\\n' | grep .)
module load heapfill/$version
heapfill --version
command -v heapfill
man -w heapfill
man heapfill | sed -n '/^NAME/ { n; s/^ *//; p; q; }'
man -w ls
module unload heapfill
[ "\$PATH" = "\$before" ] && echo "PATH as before"
[ "\$(manpath 2>/dev/null | tr : '\\n' | grep .)" = "\$before_man" ] && echo "man searches the same folders"
command -v heapfill || echo "no heapfill on PATH"
module use $unpacked/share/heapfill/modulefiles
module load heapfill/$version
command -v heapfill
man -w heapfill
STEPS
)
expected="heapfill $version
$prefix/bin/heapfill
$prefix/share/man/man1/heapfill.1.gz
heapfill, heapfill_alt - probe how much memory one process can fill
/usr/share/man/man1/ls.1.gz
PATH as before
man searches the same folders
no heapfill on PATH
$unpacked/bin/heapfill
$unpacked/share/man/man1/heapfill.1.gz"

# The login goes into the root with a /proc of its own (module systems read
# it), which ends with it.
said=$(unshare --mount --pid --fork --mount-proc="$root/proc" \
    chroot "$root" runuser -l "$guest_user" -c "$steps" 2>&1) ||
    fail "the login shell's steps ended with status $?"
echo "$said"
[[ $said == "$expected" ]] || fail "under $system the user saw other lines; expected:
$expected"
passed
