// SPDX-License-Identifier: MIT
#include "call_log.hpp"

#include <limits>
#include <sstream>

namespace harness
{

namespace
{

// Turns the log's text into Call records, one line at a time. parse_calls reads the eleven numbers
// that open a line, then read_tags takes the optional words after them. The first line that fails
// either step ends the reading: the calls before it are kept, its own half-filled Call is dropped,
// and error quotes it.
constexpr long long nanoseconds_in_a_second = 1000000000LL;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // Capitals are refused too, since call_trace writes its hex in lower case.
    return -1;
}

// A line's words after its call's fields: a sleeping call's timeout, a
// write's bytes; false where one is not as call_trace writes it.
bool read_tags(std::istringstream &fields, Call *call)
{
    for (std::string tag; fields >> tag;) {
        if (tag == "timeout") {
            long long seconds = 0;
            long long nanoseconds = 0;
            // The bound on seconds keeps the sum below from overflowing: at most 9223372035 s
            // pass, which leaves room for 999999999 ns more.
            if (!(fields >> seconds >> nanoseconds) || seconds < 0 || nanoseconds < 0 ||
                nanoseconds >= nanoseconds_in_a_second ||
                seconds > std::numeric_limits<long long>::max() / nanoseconds_in_a_second - 1) {
                return false;
            }
            call->has_timeout = true;
            call->timeout_ns = seconds * nanoseconds_in_a_second + nanoseconds;
        } else if (tag == "wrote") {
            std::string hex;
            if (!(fields >> hex) || hex.size() % 2 != 0) {
                return false;
            }
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                const int high = hex_digit(hex[i]);
                const int low = hex_digit(hex[i + 1]);
                if (high < 0 || low < 0) {
                    return false;
                }
                // Two digits make one byte: "0a" gives 0 * 16 + 10 = 10, a newline.
                call->wrote.push_back(static_cast<char>(high * 16 + low));
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

CallLog parse_calls(const std::string &text)
{
    CallLog log;
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        std::istringstream fields(line);
        Call call;
        bool read = static_cast<bool>(fields >> call.tid >> call.nr >> call.entered >>
                                      call.returned >> call.result);
        // Once one field has failed, read stays false and the rest are not tried. An empty line
        // fails this way as well.
        for (auto &arg : call.args) {
            read = read && static_cast<bool>(fields >> arg);
        }
        if (!read || !read_tags(fields, &call)) {
            log.error = "line " + std::to_string(number) +
                        " of the call log is not as "
                        "call_trace writes it: " +
                        line.substr(0, 200);
            return log;
        }
        log.calls.push_back(call);
    }
    return log;
}

} // namespace harness
