// SPDX-License-Identifier: MIT
// heapfill-limits's report of a Windows view whose figures are the
// input's bytes (a job's limits, this process's commit, the system's, and
// Wine's version), in text and as JSON.
#include "fuzz.hpp"
#include "report.hpp"

#include <cstdio>
#include <cstring>

namespace
{

// The next figure of the input, and what it is: so many bytes, no limit,
// or not known.
struct Figures {
    const std::uint8_t *data;
    std::size_t size;

    std::uint64_t number()
    {
        std::uint64_t n = 0;
        const std::size_t take = size < 8 ? size : 8;
        memcpy(&n, data, take);
        data += take;
        size -= take;
        return n;
    }
    limits::Amount amount()
    {
        const std::uint64_t n = number();
        switch (n % 3) {
        case 0:
            return limits::bytes_of(n / 3);
        case 1:
            return limits::unlimited();
        default:
            return limits::unknown("figure %llu", static_cast<unsigned long long>(n));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Figures f{data, size};
    limits::WindowsView view;
    view.in_job = (f.number() & 1) != 0;
    view.process_limit = f.amount();
    view.job_limit = f.amount();
    view.job_peak = f.number();
    view.committed = f.amount();
    view.commit_left = f.amount();
    view.commit_limit = f.number();
    view.physical_available = f.number();
    const std::size_t wine = f.size < sizeof view.wine - 1 ? f.size : sizeof view.wine - 1;
    memcpy(view.wine, f.data, wine);
    view.wine[wine] = '\0';
    FILE *out = fopen("/dev/null", "w");
    if (out != nullptr) {
        limits::report(out, view, limits::Format::text);
        limits::report(out, view, limits::Format::json);
        fclose(out);
    }
    return 0;
}
