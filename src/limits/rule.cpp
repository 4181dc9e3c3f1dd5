// SPDX-License-Identifier: MIT
#include "rule.hpp"

#include <cinttypes>
#include <cstring>

namespace limits
{

End end_within(uint64_t room, uint64_t block_cost, Ending ending)
{
    End e;
    e.known = true;
    e.ending = ending;
    e.blocks = room / block_cost;
    const uint64_t rest = room % block_cost;
    e.near_edge = rest < edge_margin || block_cost - rest < edge_margin;
    return e;
}

bool sooner(const End &a, const End &b)
{
    if (!b.known) {
        return a.known;
    }
    return a.known &&
           (a.blocks < b.blocks ||
            (a.blocks == b.blocks && a.ending == Ending::refused && b.ending != Ending::refused));
}

void Verdict::consider(const End &e)
{
    if (sooner(e, first)) {
        first = e;
    }
}

void Verdict::limit(const Amount &limit, const Amount &used, uint64_t block_cost, Ending ending,
                    const char *name)
{
    if (limit.kind == Kind::unknown) {
        not_known(name, limit);
    } else if (limit.kind == Kind::unlimited) {
        return;
    } else if (used.kind == Kind::unknown) {
        char what[96];
        snprintf(what, sizeof what, "the room under %s", name);
        not_known(what, used);
    } else {
        End e = end_within(left_after(limit.bytes, used.bytes), block_cost, ending);
        snprintf(e.because, sizeof e.because, "%s", name);
        consider(e);
    }
}

void Verdict::not_known(const char *what, const Amount &a)
{
    if (!missing) {
        snprintf(unknown_because, sizeof unknown_because, "%s is not known (%s)", what, a.why);
        missing = true;
    }
}

void Verdict::unless(const char *what)
{
    if (unknown_because[0] == '\0') {
        snprintf(unknown_because, sizeof unknown_because, "%s", what);
    }
}

namespace
{

// One of heapfill's lines, as the contract writes it (% where the figure
// in MiB goes), with its figure.
void print_line(FILE *out, const char *format, uint64_t mib)
{
    const char *at = strchr(format, '%');
    fprintf(out, "%.*s%" PRIu64 "%s", static_cast<int>(at - format), format, mib, at + 1);
}

} // namespace

void print_end(FILE *out, const Verdict &v)
{
    const End &end = v.first;
    if (!end.known || (end.machine_wide && v.missing)) {
        fprintf(out, "heapfill's end cannot be told: %s\n", v.unknown_because);
        return;
    }
    const uint64_t mib = end.blocks * block_size / mebibyte;
    const char *stopped = end.ending == Ending::paused ? "paused" : "killed";
    const char *status = end.ending == Ending::paused ? "not killed, with no status" : "status 137";
    if (end.ending == Ending::refused) {
        fprintf(out, "heapfill would end with \"");
        print_line(out, HEAPFILL_FAILED_LINE, mib);
        fprintf(out, "\", status 0");
    } else if (end.blocks == 0) {
        fprintf(out, "heapfill would be %s before its first line, %s", stopped, status);
    } else {
        fprintf(out, "heapfill would be %s after \"", stopped);
        print_line(out, HEAPFILL_ALLOCATED_LINE, mib);
        fprintf(out, "\", %s", status);
    }
    fprintf(out, ", by %s", end.because);
    if (end.near_edge) {
        fprintf(out,
                "; the room is within %" PRIu64 "MB of a whole block, so it may be one block"
                " more or less",
                edge_margin / mebibyte);
    }
    if (v.unknown_because[0] != '\0') {
        fprintf(out, "; unless %s", v.unknown_because);
    }
    fprintf(out, "\n");
}

} // namespace limits
