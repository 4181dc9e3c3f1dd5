// SPDX-License-Identifier: MIT
#include "amount.hpp"

#include <cinttypes>
#include <cstdarg>

namespace limits
{

namespace
{

// No machine holds this much: a cgroup v1 file says "no limit" with a
// number just below 2^63, and any larger number is no limit either.
constexpr uint64_t no_limit_from = uint64_t{1} << 62;

} // namespace

Amount bytes_of(uint64_t bytes)
{
    Amount a;
    a.kind = bytes >= no_limit_from ? Kind::unlimited : Kind::bytes;
    a.bytes = bytes;
    return a;
}

Amount unlimited()
{
    Amount a;
    a.kind = Kind::unlimited;
    return a;
}

Amount unknown(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    Amount a;
    va_list args;
    va_start(args, format);
    vsnprintf(a.why, sizeof a.why, format, args);
    va_end(args);
    return a;
}

void print_amount(FILE *out, const Amount &a)
{
    if (a.kind == Kind::bytes) {
        fprintf(out, "%" PRIu64 " bytes (%" PRIu64 "MB)", a.bytes, a.bytes / mebibyte);
    } else if (a.kind == Kind::unlimited) {
        fprintf(out, "unlimited");
    } else {
        fprintf(out, "unknown (%s)", a.why);
    }
}

} // namespace limits
