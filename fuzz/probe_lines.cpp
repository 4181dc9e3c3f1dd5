// SPDX-License-Identifier: MIT
// The harness's reader of the probe's lines.
#include "fuzz.hpp"
#include "probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto figure = harness::allocated_figure(fuzz::text_of(data, size));
    if (figure && harness::allocated_line(*figure) != fuzz::text_of(data, size)) {
        __builtin_trap();
    }
    return 0;
}
