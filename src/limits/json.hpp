// SPDX-License-Identifier: MIT
// heapfill-limits: a JSON writer, as command-line tools give their JSON:
// one object, lower-case keys, amounts as numbers of bytes, the string
// "unlimited" for no limit and null for what is not known.
#pragma once

#include "amount.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace limits
{

class Json
{
  public:
    explicit Json(FILE *out);

    // An object or an array, opened under `key` (none in an array or at
    // the top) and closed again.
    void open_object(const char *key = nullptr);
    void open_array(const char *key = nullptr);
    void close();

    void string(const char *key, const char *value); // null where nullptr
    void number(const char *key, uint64_t value);
    void boolean(const char *key, bool value);
    void null(const char *key);
    void amount(const char *key, const Amount &a);

  private:
    void start(const char *key);
    void quoted(const char *text);

    void opened(char opening, char closing);

    // Deeper than any report nests.
    static constexpr size_t most_depth = 8;
    FILE *out_;
    size_t depth_ = 0;
    // At each depth: whether nothing is in it yet, and what closes it.
    bool first_[most_depth + 1] = {true};
    char closing_[most_depth + 1] = {};
};

// Why the first of `amounts` that is not known is not; nullptr where all
// are known.
const char *why_unknown(std::initializer_list<const Amount *> amounts);

} // namespace limits
