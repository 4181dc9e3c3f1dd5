// SPDX-License-Identifier: MIT
// The harness's reader of a traced run's call log.
#include "call_log.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    harness::parse_calls(fuzz::text_of(data, size));
    return 0;
}
