// SPDX-License-Identifier: MIT
// heapfill-limits's JSON report held to its schema and to its own lines,
// and to the text of a run right beside it, by tests/limits_json.py.
#pragma once

#include "commands.hpp"
#include "probe.hpp"
#include "program.hpp"
#include "scratch_dir.hpp"

#include <sys/wait.h>

#include <fstream>
#include <string>

// What the checker found wrong with `json`, where `text` is the report of
// a run without --json beside it ("" for none): "" where it found nothing.
// Where it cannot check (no python3-jsonschema), what it said, in `skip`.
inline std::string json_misses(const std::string &json, const std::string &text, std::string *skip)
{
    const ScratchDir scratch;
    std::ofstream(scratch.file("report.json")) << json;
    std::string command =
        "python3 '" + tested_setting("HEAPFILL_TREE") + "/tests/limits_json.py' --block-mib " +
        std::to_string(harness::block_mib) + " '" + tested_setting("HEAPFILL_TREE") +
        "/src/limits/heapfill-limits.schema.json' '" + scratch.file("report.json") + "'";
    if (!text.empty()) {
        std::ofstream(scratch.file("report.txt")) << text;
        command += " --text '" + scratch.file("report.txt") + "'";
    }
    int status = 0;
    const std::string said = harness::output_of(command + " 2>&1", &status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        *skip = said;
        return "";
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : said;
}
