# SPDX-License-Identifier: MIT
# What every guest's runner shares: sourced at the end of a runner that has
# set
#   table       its table of cases (docs/testing.md says how a line reads),
#               which its guests run and this lists and judges
#   guest_mib   each guest's memory (qemu's -m)
#   guests      how many guests it boots at once
#   time_limit  the seconds after which the host kills them
#   report      the file of its work folder its guests report in
#   boot_args   the words that follow "boot WORK_DIR" in its usage
# and defined boot WORK_DIR ARGS..., which boots the guests, and judge
# PROGRAM, which judges one program's block of a case (see judge_case; a
# block of README's examples is judged here, by judge_example); it
# runs the command line:
#   run.sh facts                 what the suite reads of the runner, a line
#                                each: its cases, the marked lines its
#                                guests report in, the memory its guests
#                                hold beside qemu's own, their time limit
#                                and the making of a root's
#   run.sh boot WORK_DIR ARGS... boots the guests, which run every case
#   run.sh check WORK_DIR CASE   judges one case of that boot's report
# Exit 77 where it cannot run here, saying what to install.

lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# A case's line, read as the guests read it (word, predicts, and the
# stand-in a guest asks heapfill-limits about from outside, standin_command).
source "$lib_dir/case_line.sh"
# The marked lines of a report as the guide describes them (report_forms).
source "$lib_dir/report_forms.sh"

# The table's cases, in order, and each one's expectations and command.
cases=()
declare -A expectations commands
guest_case() {
    cases+=("$1")
    expectations[$1]=$2
    commands[$1]=$3
}
source "$table"
unset -f guest_case

# The options every guest starts with: emulated, its memory, no devices
# but those it is given, no display, and no reboot: a guest that ends,
# ends.
guest_options=(-accel "tcg,tb-size=$qemu_tb_mib" -m "$guest_mib" -nodefaults -display none -no-reboot)

# expected WORD: what the case's line says of WORD (see word).
expected() { word "$1" "${expectations[$case]}"; }

# The parts of a block of the report: `status`, `stderr` (its bytes), `out`
# (the program's lines, without the seconds), `err`, `kernel` and `infos`.
read_block() {
    status=$(sed -n 's/^@@status //p' <<<"$block")
    stderr=$(sed -n 's/^@@stderr //p' <<<"$block")
    out=$(sed -n 's/^@@out [0-9.]* //p' <<<"$block")
    err=$(sed -n 's/^@@err //p' <<<"$block")
    kernel=$(sed -n 's/^@@kernel //p' <<<"$block")
    infos=$(sed -n 's/^@@info //p' <<<"$block")
}

# show_block PROGRAM: what the guest saw of the case, for the test's log.
show_block() {
    echo "$case, $1: $(sed -n 's/^@@command //p' <<<"$block")"
    echo "  status $status, stderr $stderr bytes; seconds and lines, and the rest:"
    sed -n 's/^@@out /  | /p; s/^@@err /  ! /p; s/^@@info /  /p; s/^@@job /  job /p;
        s/^@@file /  file: /p; s/^@@errfile /  error file: /p' <<<"$block"
    sed -n 's/^@@kernel .*\(Memory cgroup out of memory: .*)\).*/  kernel: \1/p;
        s/^@@kernel .*\(oom_memcg=[^,]*\).*/  kernel: \1/p;
        s/^@@kernel .*\(Out of memory: Killed process .*)\).*/  kernel: \1/p' <<<"$block"
}

# judge_lines [WHOSE]: what the line says of the program's lines, `out`,
# into `why` (WHOSE, where given, says whose lines they are):
#   refused=N   N "Allocated" lines and the refusal after them
#   lines=N     exactly N "Allocated" lines; lines=N+: at least N, block
#               after block
judge_lines() {
    local whose=${1-} n seen
    if n=$(expected refused); then
        [[ $out == "$(refused "$n")" ]] || why+=" ${whose}not $n lines and the refusal after them;"
    elif n=$(expected lines) && [[ $n == *+ ]]; then
        seen=$(grep -c . <<<"$out" || true)
        ((seen >= ${n%+})) || why+=" ${whose}$seen lines, expected at least ${n%+};"
        [[ $out == "$(allocated "$seen")" ]] || why+=" ${whose}the lines are not block after block;"
    elif n=$(expected lines); then
        [[ $out == "$(allocated "$n")" ]] || why+=" ${whose}not exactly $n lines;"
    fi
}

# judge_run DEFAULT_STATUS: the program's lines (judge_lines), its status
# (0 where the line says refused=, status=N where the line's kind is not
# the guest's DEFAULT_STATUS) and an empty stderr, into `why`.
judge_run() {
    local default=$1 want
    judge_lines
    ! expected refused >/dev/null || default=0
    want=$(expected status) || want=$default
    [[ $status == "$want" ]] || why+=" status $status, expected $want;"
    [[ $stderr == 0 ]] || why+=" stderr is not empty: $(head -3 <<<"$err");"
}

# judge_example: one of README's examples that need this guest
# (readme_where), numbered as its program, example-N, shows what README
# shows, with status 0; and where the runner judges more of an example
# (its judge_its_example), that too.
judge_example() {
    local shown
    shown=$(awk -v where="$readme_where" -v want="${program#example-}" -v part=shown \
        -f "$lib_dir/readme.awk" "$lib_dir/../../../README.md")
    [[ $status == 0 ]] || why+=" status $status, expected 0;"
    [[ $out == "$shown" ]] || why+=" README.md shows other lines: ${shown//$'\n'/; };"
    if declare -F judge_its_example >/dev/null; then
        judge_its_example
    fi
}

# program_lines: the program's lines in the block in hand, as the runner
# finds them (its own program_lines, where they are not the stdout seen).
if ! declare -F program_lines >/dev/null; then
    program_lines() { echo "$out"; }
fi

# run_end_of_block: how the run in hand ended, as the judge of a prediction
# takes it, into `end`: its status (0 where its last line is the refusal,
# 137 for a kill), or `paused` where the case's line says so; and its
# lines into `lines`.
run_end_of_block() {
    lines=$(program_lines | grep -E "^$probe_line")
    end=137
    if expected paused; then
        end=paused
    elif [[ ${lines##*$'\n'} == "${HEAPFILL_FAILED_LINE%%\%*}"* ]]; then
        end=0
    fi
}

# judge_prediction PREDICTED: heapfill-limits's last line PREDICTED, from
# the block before, said how the run in hand ended: its last line, and a
# refusal, a kill or, where the case's line says `paused`, a pause that the
# case then ended.  Where the line says `inexact` or `hidden`, only the kind
# of end is held to, and where it says `untold`, heapfill-limits must have
# said it cannot tell (its comment says why).
judge_prediction() {
    local lines miss end kind=""
    echo "  heapfill-limits said: $1"
    if expected untold; then
        [[ $1 == "heapfill's end cannot be told: "* ]] ||
            why+=" heapfill-limits did not say it cannot tell: $1;"
        return
    fi
    run_end_of_block
    ! expected inexact && ! expected hidden || kind=--kind-only
    miss=$(prediction_miss "$1" "$end" "$lines" $kind)
    [[ -z $miss ]] || why+=" not as foretold: $miss;"
}

# judge_outside PREDICTED REPORT JSON: heapfill-limits asked from outside
# about the case's stand-in, where the whole hierarchy is seen, said
# exactly how the run in hand ended, its last line PREDICTED (of the
# report REPORT), but where the case's line says `inexact` (a race of the
# run with the kernel, which no view tells); and JSON, its JSON report,
# is as its schema says, and says what REPORT says.
judge_outside() {
    local lines miss end kind="" checked status
    echo "  heapfill-limits said from outside: $1"
    run_end_of_block
    ! expected inexact || kind=--kind-only
    miss=$(prediction_miss "$1" "$end" "$lines" $kind)
    [[ -z $miss ]] || why+=" not as foretold from outside: $miss;"
    checked=$(python3 "$lib_dir/../../limits_json.py" --block-mib "$HEAPFILL_BLOCK_MIB" \
        "$lib_dir/../../../src/limits/heapfill-limits.schema.json" <(echo "$3") --text <(echo "$2"))
    status=$?
    if ((status == skip)); then
        echo "SKIP PART: ${checked#SKIP: }"
    elif ((status != 0)); then
        why+=" its JSON from outside: ${checked//$'\n'/; };"
    fi
}

# judge_case REPORT CASE: shows each block of CASE that a guest reported
# (its lines, without CRs, in `block`) and judges it with the runner's
# judge PROGRAM (README's examples with judge_example), which leaves what
# is wrong, if anything, in `why`, and where the case predicts, with
# judge_prediction against the block of heapfill-limits
# (limits-for-PROGRAM) reported before it, and with judge_outside against
# the blocks of heapfill-limits asked from outside (outside-for-PROGRAM
# and json-for-PROGRAM), where the case's runtime has a stand-in.
# Fails on a block with something wrong, or when the guest reported none;
# skips, saying why, where the guest could not run it.
judge_case() {
    local report=$1 case=$2 failures=0 begins begin program predicted="" predicted_for=""
    local outside="" outside_for="" outside_failed="" outside_report="" outside_json=""
    if grep -q "^@@skip $case " "$report"; then
        echo "SKIP: $(grep -m1 "^@@skip $case " "$report" | tr -d '\r' | cut -d' ' -f3-)"
        exit $skip
    fi
    begins=$(tr -d '\r' <"$report" | grep "^@@begin $case " || true)
    if [[ -z $begins ]]; then
        echo "FAILED: $case: the guest reported nothing"
        return 1
    fi
    while read -r begin; do
        program=${begin##* }
        block=$(tr -d '\r' <"$report" | sed -n "/^$begin\$/,/^@@end $case\$/p")
        why=
        read_block
        if [[ $program == limits-for-* ]]; then
            predicted=$(program_lines | grep -E "^heapfill( would |'s end )" | tail -1)
            predicted_for=${program#limits-for-}
            continue
        fi
        if [[ $program == outside-for-* ]]; then
            # Asked on the guest's side, its report is its stdout.
            outside_failed=$(sed -n 's/^@@failed //p' <<<"$block")
            outside_report=$out
            outside=$(grep -E "^heapfill( would |'s end )" <<<"$outside_report" | tail -1 || true)
            outside_for=${program#outside-for-}
            continue
        fi
        if [[ $program == json-for-* ]]; then
            outside_json=$out
            continue
        fi
        if grep -q "^@@failed " <<<"$block"; then
            why=" $(sed -n 's/^@@failed //p' <<<"$block")"
        else
            show_block "$program"
            if expected examples; then
                judge_example
            else
                judge "$program"
            fi
            if ! predicts "${expectations[$case]}"; then
                :
            elif [[ $predicted_for != "$program" ]]; then
                why+=" the guest ran no heapfill-limits before it;"
            else
                judge_prediction "$predicted"
            fi
            if ! predicts "${expectations[$case]}" || [[ -z $(standin_command "${commands[$case]}") ]]; then
                :
            elif [[ $outside_for != "$program" ]]; then
                why+=" the guest asked nothing from outside before it;"
            elif [[ -n $outside_failed ]]; then
                why+=" $outside_failed;"
            else
                judge_outside "$outside" "$outside_report" "$outside_json"
            fi
            predicted_for=""
            outside_for=""
        fi
        if [[ -n $why ]]; then
            echo "FAILED: $case, $program:$why"
            failures=$((failures + 1))
        fi
    done <<<"$begins"
    ((failures == 0))
}

# reported_all WORK_DIR: fails where the guests did not report every case,
# or reported one that is not in the table, which no test would judge, or
# sent a marked line not as the guide describes it.
# The marked lines every guest reports in (docs/testing.md, "The guests'
# cases"); a runner names the ones of its own guest in its_report_tags.
report_tags="begin command status stderr out err kernel info end skip failed done"

reported_all() {
    local log=$1/$report name tag forms odd marked
    if ! grep -q "^@@done" "$log"; then
        echo "the guest did not report every case; the report's last lines:"
        tail -20 "$log"
        return 1
    fi
    marked=$(tr -d '\r' <"$log" | grep '^@@')
    for tag in $(sed -n 's/^@@\([a-z]*\).*/\1/p' <<<"$marked" | sort -u); do
        if [[ " $report_tags ${its_report_tags-} " != *" $tag "* ]]; then
            echo "the guest sent @@$tag lines, which the report is not described with: describe them in docs/testing.md and name them in its_report_tags"
            return 1
        fi
    done
    forms=$(report_forms "$lib_dir/../../../docs/testing.md") || return 1
    odd=$(grep -vE -f <(grep . <<<"$forms") <<<"$marked" | head -5 || true)
    if [[ -n $odd ]]; then
        echo "the guest sent marked lines not as docs/testing.md describes them:"
        echo "$odd"
        return 1
    fi
    for name in $(sed -n 's/^@@begin \([^ ]*\) .*/\1/p; s/^@@skip \([^ ]*\) .*/\1/p' <<<"$marked"); do
        if [[ " ${cases[*]} " != *" $name "* ]]; then
            echo "the guest ran a case that no test judges, $name: add it to $table"
            return 1
        fi
    done
}

# start_boot WORK_DIR CACHE DEB WHAT: what a boot of a Debian root of
# debian_root's does first: it skips without root (WHAT's root is made by
# mmdebstrap as root), without qemu, mmdebstrap or mke2fs, or without the
# build's package DEB; it empties WORK_DIR, a folder of its own, and makes
# the root in CACHE (the runner's make_root).
start_boot() {
    local work=$1 cache=$2 deb=$3 what=$4
    need_root "$what's root is made by mmdebstrap as root"
    need_tools "qemu-system-x86 mmdebstrap e2fsprogs" qemu-system-x86_64 mmdebstrap mke2fs
    need_file "$deb" "no $deb (made by make_package)"
    rm -rf "$work"
    mkdir -p -m 700 "$work"
    make_root "$cache"
}

# make_disk WORK_DIR ROOT GIB: ROOT (made by debian_root, laid with what
# its guests need) made into a GIB GiB ext4 image, WORK_DIR/disk.img
# (mke2fs -d: no loop mount), and in `kernel` and `initrd` the root's own
# kernel and initramfs to boot it with.
make_disk() {
    local work=$1 root=$2 gib=$3 started=$SECONDS
    mke2fs -q -F -t ext4 -L root -d "$root" "$work/disk.img" "${gib}G"
    echo "disk image: $(du -h "$work/disk.img" | cut -f1) of $gib GiB used, made in $((SECONDS - started)) s"
    kernel=$(ls "$root"/boot/vmlinuz-* | head -1)
    initrd=$(ls "$root"/boot/initrd.img-* | head -1)
}

# disk_guest WORK_DIR NAME REPORT WRITES ARGS...: in `qemu`, the command of
# an x86-64 guest of two CPUs and no network device booting make_disk's
# image, which it writes into where WRITES is `disk`, and into a snapshot
# of its own (in TMPDIR) where it is `snapshot`, as guests that share the
# image do; its console into WORK_DIR/NAME.log and its report into
# WORK_DIR/REPORT; ARGS are its kernel's command line beside the root's.
disk_guest() {
    local work=$1 name=$2 report_file=$3 writes=$4 snapshot=""
    shift 4
    [[ $writes == disk ]] || snapshot=,snapshot=on
    qemu=(qemu-system-x86_64 "${guest_options[@]}" -smp 2
        -kernel "$kernel" -initrd "$initrd"
        -drive "file=$work/disk.img,format=raw,if=virtio$snapshot"
        -append "root=/dev/vda rw console=ttyS0 panic=-1 $*"
        -serial "file:$work/$name.log" -serial "file:$work/$report_file"
        -pidfile "$work/$name.pid")
}

# boot_root WORK_DIR ROOT GIB INFO: boots ROOT as one guest (disk_guest),
# the console into WORK_DIR/console.log and the report into
# WORK_DIR/$report.  Fails, showing the console's last lines, where the
# guest did not report every case; shows the report's "@@info INFO" lines.
boot_root() {
    local work=$1 root=$2 gib=$3 info=$4 kernel initrd qemu
    make_disk "$work" "$root" "$gib"
    disk_guest "$work" console "$report" disk
    run_guest "$time_limit" "${qemu[@]}"
    if ! reported_all "$work"; then
        echo "the console's last lines:"
        tail -40 "$work/console.log"
        exit 1
    fi
    grep "^@@info $info" "$work/$report"
}

usage() {
    echo "usage: $(basename "$(dirname "$0")")/$(basename "$0") facts | boot WORK_DIR $boot_args | check WORK_DIR CASE" >&2
    exit 2
}

case ${1-} in
facts)
    echo "cases ${cases[*]}"
    echo "report_tags $report_tags ${its_report_tags-}"
    echo "memory_mib $((guests * (guest_mib + qemu_own_mib)))"
    echo "time_limit $time_limit"
    echo "root_time_limit $root_time_limit"
    echo "limits_from_commands ${limits_from_commands:-no}"
    ;;
boot)
    (($# >= 2)) || usage
    shift
    boot "$@"
    ;;
check)
    (($# == 3)) || usage
    work=$2
    # Why the boot skipped, as it noted it for the list at the end of the
    # run (the boot is the test NAME_boot, NAME its work folder's).
    why_not=${HEAPFILL_SKIP_DIR:-}/$(basename "$work")_boot
    if [[ -f $why_not ]]; then
        need_file "$work/$report" "the guest was not booted: $(sed 's/^[^:]*: //' "$why_not")"
    fi
    need_file "$work/$report" "the guest was not booted"
    if [[ -z ${expectations[$3]+set} ]]; then
        echo "FAILED: no case $3 in $table"
        exit 1
    fi
    judge_case "$2/$report" "$3"
    ;;
*) usage ;;
esac
