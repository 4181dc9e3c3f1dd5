# SPDX-License-Identifier: MIT
#
# awk -v where=GUEST -v want=N -v part=script|shown|stderr -f readme.awk README.md
#
# README's console examples that only one of the suite's guests can run
# (each after a line "<!-- needs: ... (run in the GUEST) -->", GUEST being
# "system guest", "cluster" or "Grid Engine cell"), numbered from 1: example N's commands (its
# "$ " lines), the lines it shows, or what it says on stderr (a "text"
# block after it, before any other block, NODE and JOB standing for the
# node and the job); with want=0, how many there are.  The guest runs
# them, the host judges them, both from this one reading of README.
BEGIN { tail = " (run in the " where ") -->" }
index($0, "<!-- needs: ") == 1 && substr($0, length($0) - length(tail) + 1) == tail {
    marked = 1
    next
}
/^```console$/ && marked { n++; inside = 1; marked = 0; after = 0; next }
inside && /^```$/ { inside = 0; after = 1; next }
/^```text$/ && after { errors = 1; after = 0; next }
errors && /^```$/ { errors = 0; next }
errors { if (n == want && part == "stderr") print; next }
/^```/ { after = 0 }
inside {
    if (n != want) next
    if (/^\$ /) { if (part == "script") print substr($0, 3) }
    else if (part == "shown") print
    next
}
{ marked = 0 }
END { if (want == 0) print n + 0 }
