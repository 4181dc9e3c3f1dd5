# SPDX-License-Identifier: MIT
# How a line of a guest's table of cases is read: sourced by the guests
# (bash, and the kernel guest's busybox sh) and by the host that judges
# them, so that both read it alike.  docs/testing.md, "The guests' cases",
# says what each word means.

# word WORD EXPECTATIONS: the value EXPECTATIONS give WORD=, or false where
# they give none; with a plain WORD, whether they name it.
word() {
    for case_line_word in $2; do
        case $case_line_word in
        "$1="*)
            echo "${case_line_word#*=}"
            return 0
            ;;
        "$1") return 0 ;;
        esac
    done
    return 1
}

# predicts EXPECTATIONS: whether heapfill-limits is run first for a case
# whose line says these: every run of the probe to its end (refused= or
# lines=), but where the line says `unpredicted` (its comment says why).
predicts() {
    if word unpredicted "$1"; then
        return 1
    fi
    word refused "$1" >/dev/null || word lines "$1" >/dev/null
}
