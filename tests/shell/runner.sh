# SPDX-License-Identifier: MIT
# What every guest's runner shares: sourced at the end of a runner that has
# set
#   cases       every case its guests run, each a test of its own
#   guest_mib   each guest's memory (qemu's -m)
#   guests      how many guests it boots at once
#   time_limit  the seconds after which the host kills them
#   boot_args   the words that follow "boot WORK_DIR" in its usage
# and defined boot WORK_DIR ARGS... and check WORK_DIR CASE; it runs the
# command line:
#   run.sh facts                 what the suite reads of the runner, a line
#                                each: its cases, the memory its guests
#                                hold beside qemu's own, their time limit
#                                and the making of a root's
#   run.sh boot WORK_DIR ARGS... boots the guests, which run every case
#   run.sh check WORK_DIR CASE   judges one case of that boot's report
# Exit 77 where it cannot run here, saying what to install.

# The options every guest starts with: emulated, its memory, no devices
# but those it is given, no display, and no reboot: a guest that ends,
# ends.
guest_options=(-accel "tcg,tb-size=$qemu_tb_mib" -m "$guest_mib" -nodefaults -display none -no-reboot)

usage() {
    echo "usage: $(basename "$(dirname "$0")")/$(basename "$0") facts | boot WORK_DIR $boot_args | check WORK_DIR CASE" >&2
    exit 2
}

case ${1-} in
facts)
    echo "cases ${cases[*]}"
    echo "memory_mib $((guests * (guest_mib + qemu_own_mib)))"
    echo "time_limit $time_limit"
    echo "root_time_limit $root_time_limit"
    ;;
boot)
    (($# >= 2)) || usage
    shift
    boot "$@"
    ;;
check)
    (($# == 3)) || usage
    check "$2" "$3"
    ;;
*) usage ;;
esac
