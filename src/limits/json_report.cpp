// SPDX-License-Identifier: MIT
// The report as one JSON object, for tools: the same figures as its lines
// (the last line among them, whole), each limit an object of the array
// "limits" named by its "what", and the end.  share/heapfill/
// heapfill-limits.schema.json describes it.
#include "json.hpp"
#include "report.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace limits
{

namespace
{

// Writes a report as one JSON object, in which a figure that does not apply is mostly null rather
// than left out. Both print_json functions go the same way: identity first, then the array
// "limits", then print_end and print_lines, all through one Json that keeps the nesting. Each
// open_limit needs its close_limit, and the array must be closed before "end" is opened, or what
// follows would land inside it.
void open_report(Json *json, const char *system)
{
    json->open_object();
    json->string("version", HEAPFILL_VERSION);
    json->string("system", system);
}

// A limit's object opens with what it is and where it is set; "why_unknown"
// closes it, the first of its figures that is not known and why.
void open_limit(Json *json, const char *what, const char *source)
{
    json->open_object();
    json->string("what", what);
    json->string("source", source);
}

// The order of `figures` decides which reason is given when several are unknown, so callers put
// first the one that explains the others.
void close_limit(Json *json, std::initializer_list<const Amount *> figures)
{
    json->string("why_unknown", why_unknown(figures));
    json->close();
}

const char *ending_name(Ending ending)
{
    switch (ending) {
    case Ending::refused:
        return "refused";
    case Ending::killed:
        return "killed";
    // No default, so that a compiler can warn when an Ending is added; the return below the switch
    // serves this case.
    case Ending::paused:
        break;
    }
    return "paused";
}

// The report's lines, as print_text writes them, each a string of the
// array "lines": the last one is the last line.
template <typename View, typename Report>
void print_lines(Json *json, const View &view, const Report &r)
{
    // Opened before the stream is tried, so "lines" is still there, as an empty array, where no
    // stream can be had.
    json->open_array("lines");
#ifdef _WIN32
    // Windows has no stream into memory; its temporary folder is there.
    FILE *text = tmpfile();
#else
    // A container's file system may be read-only, /tmp too.
    char *all = nullptr;
    size_t size = 0;
    FILE *text = open_memstream(&all, &size);
#endif
    if (text != nullptr) {
        print_text(text, view, r);
#ifdef _WIN32
        // A stream that was written must be repositioned before it is read, and the text is wanted
        // from its start.
        rewind(text);
        // Room for a last line of end_size and 512 more; fgets would hand a longer line back in
        // pieces, each a string of its own.
        char line[end_size + 512];
        while (fgets(line, sizeof line, text) != nullptr) {
            // Where the piece has no newline, strcspn gives its length and this only rewrites the
            // terminator.
            line[strcspn(line, "\n")] = '\0';
            json->string(nullptr, line);
        }
        fclose(text);
#else
        // open_memstream sets `all` for good only at a flush or close, so the close comes before
        // the walk. The buffer outlives the stream and is freed here.
        fclose(text);
        // For "a\nb\n" this writes "a", then "b", then stands on the terminator and stops, so the
        // last newline adds no empty string. A text without a last newline ends by the null
        // instead.
        for (char *line = all; line != nullptr && *line != '\0';) {
            char *end = strchr(line, '\n');
            if (end != nullptr) {
                *end = '\0';
            }
            json->string(nullptr, line);
            line = end != nullptr ? end + 1 : nullptr;
        }
        free(all);
#endif
    }
    json->close();
}

// How the run would end, as the last line says it.
void print_end(Json *json, const Verdict &v)
{
    const End &e = v.first;
    const bool told = v.told();
    json->open_object("end");
    json->boolean("told", told);
    // Both branches write the same keys in the same order, so a reader finds each of them whether
    // or not the end is told. A key added to one belongs in the other too.
    if (told) {
        char line[64];
        probe_line(e, line, sizeof line);
        json->string("ending", ending_name(e.ending));
        json->number("blocks", e.blocks);
        // Multiplied before it is divided, so a rounding down happens once and not for each block.
        json->number("mb", e.blocks * block_size / mebibyte);
        json->string("line", line[0] != '\0' ? line : nullptr);
        // A paused process never exits and so has no status. The killed one's 137 is the shell's
        // 128 plus 9, the number of SIGKILL.
        if (e.ending == Ending::paused) {
            json->null("status");
        } else {
            json->number("status", e.ending == Ending::refused ? 0 : 137);
        }
        json->string("by", e.because);
        json->boolean("near_edge", e.near_edge);
        json->boolean("machine_wide", e.machine_wide);
        // The same text has two parts: beside a told end it is the condition that could change it,
        // and without one, in the other branch, it is the reason.
        json->string("unless", v.unknown_because[0] != '\0' ? v.unknown_because : nullptr);
        json->null("why_untold");
    } else {
        for (const char *key : {"ending", "blocks", "mb", "line", "status", "by"}) {
            json->null(key);
        }
        json->boolean("near_edge", false);
        json->boolean("machine_wide", false);
        json->null("unless");
        json->string("why_untold", v.unknown_because);
    }
    // Made by the same format_end as the last line of print_text, so "text" equals the last string
    // of "lines".
    char text[end_size];
    format_end(v, text, sizeof text);
    json->string("text", text);
    json->close();
}

#ifndef _WIN32
void print_cgroup(Json *json, const Cgroups &c)
{
    const Cgroup &t = c.tightest;
    // Use, file pages and swap belong to the cgroup that sets the limit. With no limit, or an
    // unknown one, there is no such cgroup to speak of and they are null.
    const bool limited = t.limit.kind == Kind::bytes;
    open_limit(json, "cgroup memory", c.limit_file);
    json->amount("limit", t.limit);
    json->string("set_by", limited ? c.set_by : nullptr);
    json->boolean("set_above", c.set_above);
    if (limited) {
        json->amount("used", t.used);
        json->number("file_pages", t.cache);
        json->amount("swap", c.swap);
    } else {
        json->null("used");
        json->null("file_pages");
        json->null("swap");
    }
    json->amount("room", c.room);
    json->string("no_swap_because", c.no_swap_because[0] != '\0' ? c.no_swap_because : nullptr);
    json->boolean("oom_killer_off", t.oom_killer_off);
    json->boolean("hidden_above", c.hidden_above);
    json->string("top", c.found && c.top[0] != '\0' ? c.top : nullptr);
    json->boolean("none_less_above", c.none_less_above);
    json->string("named_from", c.named_from[0] != '\0' ? c.named_from : nullptr);
    // The room comes before the limit, as it can be unknown where the limit itself is known.
    close_limit(json, {&c.room, &t.limit});
    // memory.high is a file of cgroup v2 alone, so this object is not in each report: find limits
    // by "what", not by their place in the array.
    if (c.found && c.version == Version::v2) {
        open_limit(json, "cgroup throttle", "memory.high");
        json->amount("limit", c.high);
        json->string("set_by", c.high.kind == Kind::bytes ? c.high_by : nullptr);
        close_limit(json, {&c.high});
    }
}

#endif

} // namespace

// Linux's report is made on Linux only.
#ifndef _WIN32
void print_json(FILE *out, const LinuxView &view, const LinuxReport &r)
{
    Json json(out);
    open_report(&json, "linux");
    // A pid of 0 stands for this process itself, which is given neither number nor name.
    if (view.pid != 0) {
        json.number("pid", static_cast<uint64_t>(view.pid));
        json.string("name", view.name);
    } else {
        json.null("pid");
        json.null("name");
    }
    json.open_array("limits");
    for (const RlimitLimit &l : r.rlimits) {
        open_limit(&json, l.what, l.source);
        json.amount("soft", l.limit.soft);
        json.amount("hard", l.limit.hard);
        json.amount("used", l.used);
        close_limit(&json, {&l.limit.soft, &l.limit.hard, &l.used});
    }
    print_cgroup(&json, r.cgroups);
    open_limit(&json, "overcommit", "vm.overcommit_memory");
    json.amount("mode", r.overcommit.mode);
    json.amount("commit_left", r.overcommit.commit_left);
    // The mode goes first: when it is unknown, weigh_overcommit leaves commit_left unlimited, and
    // only the mode has a reason to give.
    close_limit(&json, {&r.overcommit.mode, &r.overcommit.commit_left});
    open_limit(&json, "memory available", "MemAvailable");
    json.amount("bytes", r.available);
    close_limit(&json, {&r.available});
    open_limit(&json, "swap free", "SwapFree");
    json.amount("bytes", r.swap_free);
    close_limit(&json, {&r.swap_free});
    // Closes the array "limits"; the close after print_lines ends the report itself.
    json.close();
    print_end(&json, r.verdict);
    print_lines(&json, view, r);
    json.close();
}

#endif

void print_json(FILE *out, const WindowsView &view, const WindowsReport &r)
{
    Json json(out);
    open_report(&json, "windows");
    json.null("pid");
    json.null("name");
    json.string("wine", view.wine[0] != '\0' ? view.wine : nullptr);
    json.open_array("limits");
    open_limit(&json, "process commit", "job object");
    json.amount("limit", view.process_limit);
    json.boolean("in_job", view.in_job);
    close_limit(&json, {&view.process_limit});
    open_limit(&json, "job commit", "job object");
    json.amount("limit", view.job_limit);
    if (view.in_job && view.job_limit.kind == Kind::bytes) {
        json.number("peak", view.job_peak);
    } else {
        json.null("peak");
    }
    close_limit(&json, {&view.job_limit});
    open_limit(&json, "committed", "GetProcessMemoryInfo");
    json.amount("bytes", view.committed);
    close_limit(&json, {&view.committed});
    // The commit limit and the physical memory are plain numbers with no way to say they are
    // unknown. commit_left speaks for them: where it is unknown, it is written in their place and
    // its reason closes both objects.
    const bool known = view.commit_left.kind != Kind::unknown;
    open_limit(&json, "system commit", "GlobalMemoryStatusEx");
    json.amount("left", view.commit_left);
    json.amount("limit", known ? bytes_of(view.commit_limit) : view.commit_left);
    close_limit(&json, {&view.commit_left});
    open_limit(&json, "physical memory", "GlobalMemoryStatusEx");
    json.amount("bytes", known ? bytes_of(view.physical_available) : view.commit_left);
    close_limit(&json, {&view.commit_left});
    json.close();
    print_end(&json, r.verdict);
    print_lines(&json, view, r);
    json.close();
}

} // namespace limits
