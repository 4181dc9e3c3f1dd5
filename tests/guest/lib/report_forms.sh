# SPDX-License-Identifier: MIT
# The marked lines of every guest's report, as the guide to the suite
# describes them: read by the host's runner, which holds each boot's
# report to them, and by the check that the guide describes every line a
# guest may send (guide.sh).

# report_forms GUIDE: every marked line of a guest's report as GUIDE (the
# guide to the suite) describes it, a regular expression a line (ERE),
# from its `@@TAG FIELD...` mentions: a number (N, BYTES), seconds
# (SECONDS), a word (CASE, PROGRAM, KEY, JOB, FIELD), or the rest of the
# line (LINE, COMMAND, REASON, WHY, RECORD, VALUE...).
# A tag the guide mentions only bare (`@@done`) has no fields.
report_forms() {
    local guide=$1 mention tag field form
    local -a fields
    local -A described=() bare=()
    while read -r mention; do
        read -ra fields <<<"${mention//\`/}"
        tag=${fields[0]#@@}
        form="^@@$tag"
        for field in "${fields[@]:1}"; do
            case $field in
            N | BYTES) form+=" [0-9]+" ;;
            SECONDS) form+=" [0-9]+\.[0-9]+" ;;
            CASE | PROGRAM | KEY | JOB | FIELD) form+=" [^ ]+" ;;
            # The rest of the line, however many fields it names.
            LINE | COMMAND | REASON | WHY | RECORD | VALUE | VALUE...) [[ $form == *"( .*)?" ]] || form+="( .*)?" ;;
            *)
                echo "$(basename "$guide") describes @@$tag with $field, which is no field a report line has" >&2
                return 1
                ;;
            esac
        done
        if ((${#fields[@]} > 1)); then
            described[$tag]+="$form\$"$'\n'
        else
            bare[$tag]="$form\$"$'\n'
        fi
    done < <(tr '\n' ' ' <"$guide" | grep -oE '`@@[a-z]+[^`]*`')
    for tag in "${!bare[@]}"; do
        [[ -n ${described[$tag]-} ]] || described[$tag]=${bare[$tag]}
    done
    printf '%s' "${described[@]}"
}
