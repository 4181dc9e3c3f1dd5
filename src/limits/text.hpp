// SPDX-License-Identifier: MIT
// heapfill-limits: the readers of the small files of /proc and of the
// cgroups, a file's whole text, its pieces, and the figures in them.
#pragma once

#include "amount.hpp"

#include <cstddef>
#include <cstdint>

namespace limits
{

// A path as Linux bounds it, and a file in a folder of that length.
constexpr size_t path_size = 4096;
constexpr size_t file_path_size = path_size + 32;
// The most read of a file.  None of them is large (mountinfo is the
// largest, a line a mount), and one cut short says so.
constexpr size_t text_size = size_t{256} * 1024;

// The text of a file, or why it could not be read.
struct Text {
    const char *text = ""; // "" where it was not read
    bool read = false;
    Amount why;    // where it was not read
    int error = 0; // the system's error, where it gave one
};

// A text in hand, as if read from a file.
Text text_of(const char *text);
// The whole of the small file at `path`, into `buffer` of `size` bytes.
Text read_text(const char *path, char *buffer, size_t size);
// The same of the file `name` in the open folder `folder`, named `shown`
// where it cannot be read.
Text read_text_at(int folder, const char *name, const char *shown, char *buffer, size_t size);

// A piece of a text, not NUL-terminated: a line, a field, an item.
struct Piece {
    const char *p = nullptr; // nullptr once nothing is left
    size_t n = 0;
};

Piece piece_of(const char *text);
// Splits off `rest` what comes before the next `separator` (all of it if
// there is none); false once nothing is left.
bool next_piece(Piece *rest, char separator, Piece *piece);
bool equals(const Piece &piece, const char *word);
// Whether a comma-separated list holds `item`.
bool has_item(Piece list, const char *item);

// A decimal count, alone on the text but for blanks and a newline: its
// value, or false.  A count past 2^64 is held as the largest, which is no
// limit.
bool parse_count(Piece text, uint64_t *value);
// A cgroup file's limit: "max", or a count of bytes.
Amount parse_limit(const char *text, const char *path);
// The figure of a "Name:   N kB" line of /proc/meminfo or /proc/self/status,
// or of a "name N" line of a cgroup's memory.stat, times `scale` (1024 for
// kB, 1 for bytes).
bool parse_field(const char *text, const char *name, uint64_t scale, uint64_t *value);
// The same of a file's text, as an amount: unknown where the file could
// not be read or has no such line.
Amount field_of(const Text &file, const char *path, const char *name, uint64_t scale);

} // namespace limits
