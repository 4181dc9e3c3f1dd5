// SPDX-License-Identifier: MIT
// What every fuzz target shares: its input as the NUL-terminated text the
// readers take, and that input cut into parts at NUL bytes, for a reader
// of several texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz
{

inline std::string text_of(const std::uint8_t *data, std::size_t size)
{
    return std::string(reinterpret_cast<const char *>(data), size);
}

// The input's parts, cut at NUL bytes, as many as `count` (the last ones
// empty where the input has fewer).
inline std::vector<std::string> parts_of(const std::uint8_t *data, std::size_t size,
                                         std::size_t count)
{
    std::vector<std::string> parts(count);
    std::size_t part = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part + 1 < count) {
            ++part;
        } else {
            parts[part].push_back(static_cast<char>(data[i]));
        }
    }
    return parts;
}

} // namespace fuzz
