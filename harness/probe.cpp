// SPDX-License-Identifier: MIT
#include "probe.hpp"

#include <cctype>

namespace harness
{

namespace
{

std::string with_figure(const std::string &format, std::size_t mib)
{
    // The format must hold a '%': without one, npos + 1 wraps to 0 and the whole format would
    // appear twice.
    const auto at = format.find('%');
    return format.substr(0, at) + std::to_string(mib) + format.substr(at + 1);
}

} // namespace

std::string allocated_line(std::size_t mib)
{
    return with_figure(allocated_format, mib);
}

std::string failed_line(std::size_t mib)
{
    return with_figure(failed_format, mib);
}

std::optional<std::size_t> allocated_figure(const std::string &line)
{
    const std::string format = allocated_format;
    const auto at = format.find('%');
    const std::string before = format.substr(0, at);
    const std::string after = format.substr(at + 1);
    // At least one character must be left for the figure; this length test comes first so that the
    // two ends cannot overlap and the subtractions cannot wrap.
    if (line.size() <= before.size() + after.size() || line.compare(0, at, before) != 0 ||
        line.compare(line.size() - after.size(), after.size(), after) != 0) {
        return std::nullopt;
    }
    const std::string digits = line.substr(at, line.size() - before.size() - after.size());
    // Eighteen digits fit a 64-bit size_t without overflow. A leading zero is refused because
    // allocated_line never writes one: "0" passes, "0500" does not.
    if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    std::size_t figure = 0;
    for (const char c : digits) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        figure = figure * 10 + static_cast<std::size_t>(c - '0');
    }
    return figure;
}

std::string expected_output(std::size_t blocks, const std::string &line_end)
{
    std::string text;
    // With blocks 0 only the refusal at 0 remains; with 2, the refusal repeats the second line's
    // figure, 2 * block_mib.
    for (std::size_t k = 1; k <= blocks; ++k) {
        text += allocated_line(k * block_mib) + line_end;
    }
    return text + failed_line(blocks * block_mib) + line_end;
}

} // namespace harness
