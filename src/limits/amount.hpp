// SPDX-License-Identifier: MIT
// heapfill-limits: an amount of memory as the report gives one, a count of
// bytes, no limit at all, or why it is not known.
#pragma once

#include <cstdint>
#include <cstdio>

#ifdef __GNUC__
#define HEAPFILL_FORMAT(string, first) __attribute__((format(printf, string, first)))
#else
#define HEAPFILL_FORMAT(string, first)
#endif

namespace limits
{

constexpr uint64_t mebibyte = 1048576;

enum class Kind { bytes, unlimited, unknown };

struct Amount {
    Kind kind = Kind::unknown;
    uint64_t bytes = 0;
    char why[384] = "";
};

// So many bytes; a count no machine holds is no limit (see no_limit_from).
Amount bytes_of(uint64_t bytes);
Amount unlimited();
// Why an amount is not known, in printf's terms.  A C-style variadic
// function, because only such a one has its format checked against its
// arguments by the compiler.
Amount unknown(const char *format, ...) HEAPFILL_FORMAT(1, 2);

// "N bytes (NMB)", "unlimited" or "unknown (WHY)".
void print_amount(FILE *out, const Amount &a);

// What is left of `whole` once `taken` is gone from it: nothing, where
// more was taken than there was.
constexpr uint64_t left_after(uint64_t whole, uint64_t taken)
{
    return whole > taken ? whole - taken : 0;
}

} // namespace limits
