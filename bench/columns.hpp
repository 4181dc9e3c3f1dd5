// SPDX-License-Identifier: MIT
// What the report's writers share: the table of its columns, which the
// terminal table, the JSON file and the notes all read, and how a file is
// written.
#pragma once

#include "figures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace bench
{

// One column of the report: the same entry gives its cell in the table,
// its key in the JSON file (a JSON pointer into the case's object) and its
// note under the table.  A column with no header is in the JSON file only.
struct Column {
    const char *key;
    const char *top;
    const char *bottom;
    int width;
    int precision;
    double scale; // the table shows the figure times this
    double Figures::*figure;
    std::string note;
    // Where the figure can be missing: the key and the member that say why.
    const char *reason_key = nullptr;
    std::string Figures::*reason = nullptr;
};

const std::vector<Column> &columns();

// Writes `text` to `path`, or says on stderr why it could not.
bool write_file(const std::filesystem::path &path, const std::string &text);

} // namespace bench
