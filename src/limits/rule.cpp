// SPDX-License-Identifier: MIT
#include "rule.hpp"

#include <cinttypes>
#include <cstring>

namespace limits
{

// The block cost divides here, so it must not be zero.
End end_within(uint64_t room, uint64_t block_cost, Ending ending)
{
    End e;
    e.known = true;
    e.ending = ending;
    e.blocks = room / block_cost;
    const uint64_t rest = room % block_cost;
    // Both sides of a whole block count. With blocks costing 100 MiB, a room of 290 MiB is 10 MiB
    // short of a third block and one of 310 MiB has 10 MiB to spare after it, so both are near an
    // edge, while 250 MiB is not.
    e.near_edge = rest < edge_margin || block_cost - rest < edge_margin;
    return e;
}

bool sooner(const End &a, const End &b)
{
    if (!b.known) {
        return a.known;
    }
    // At a full tie neither end is sooner, so consider() keeps the one it was given first, with
    // its reason.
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
        // This comes before the look at the use, so an unknown use against no limit does not set
        // `missing`.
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
    // The first missing limit keeps its words, but it does replace a caveat left by unless(),
    // which leaves `missing` false.
    if (!missing) {
        snprintf(unknown_because, sizeof unknown_because, "%s%s%s)", what, last_line::not_known,
                 a.why);
        missing = true;
    }
}

void Verdict::unless(const char *what)
{
    if (unknown_because[0] == '\0') {
        snprintf(unknown_because, sizeof unknown_because, "%s", what);
    }
}

bool Verdict::told() const
{
    return first.known && !(first.machine_wide && missing);
}

namespace
{

// One of heapfill's lines, as the contract writes it (% where the figure
// in MiB goes), with its figure.
void format_line(const char *format, uint64_t mib, char *line, size_t size)
{
    // The format must hold a '%'. The text on either side goes through %s, so it is not itself
    // read as a format.
    const char *at = strchr(format, '%');
    snprintf(line, size, "%.*s%" PRIu64 "%s", static_cast<int>(at - format), format, mib, at + 1);
}

} // namespace

void probe_line(const End &end, char *line, size_t size)
{
    const uint64_t mib = end.blocks * block_size / mebibyte;
    // A refusal has a line even at no blocks; the other endings quote one only once a block was
    // allocated.
    if (!end.known || (end.ending != Ending::refused && end.blocks == 0)) {
        snprintf(line, size, "%s", "");
    } else {
        format_line(end.ending == Ending::refused ? HEAPFILL_FAILED_LINE : HEAPFILL_ALLOCATED_LINE,
                    mib, line, size);
    }
}

void format_end(const Verdict &v, char *line, size_t size)
{
    const End &end = v.first;
    if (!v.told()) {
        snprintf(line, size, "%s%s", last_line::untold, v.unknown_because);
        return;
    }
    char quoted[64];
    probe_line(end, quoted, sizeof quoted);
    const bool quotes = quoted[0] != '\0';
    const last_line::Form *form = &last_line::forms[0];
    for (const last_line::Form &f : last_line::forms) {
        if (f.ending == end.ending && f.quotes_a_line == quotes) {
            form = &f;
        }
    }
    int n = snprintf(line, size, "%s%s%s%s", form->opening, quoted, form->after_quote, end.because);
    // snprintf returns the length it wanted, which may pass `size`. Held to size - 1, a cut line
    // leaves later parts one byte, for the NUL, instead of a wrapped size; `size` must not be
    // zero.
    const auto at = [&] {
        return n < 0 || static_cast<size_t>(n) >= size ? size - 1 : static_cast<size_t>(n);
    };
    if (end.near_edge) {
        n += snprintf(line + at(), size - at(), "%s%" PRIu64 "%s", last_line::edge_opening,
                      edge_margin / mebibyte, last_line::edge_closing);
    }
    if (v.unknown_because[0] != '\0') {
        n += snprintf(line + at(), size - at(), "%s%s", last_line::unless, v.unknown_because);
    }
}

} // namespace limits
