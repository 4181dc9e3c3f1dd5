// SPDX-License-Identifier: MIT
// The harness's judge of a run against heapfill-limits's last line: the
// report said, and the run's last line, the input's two parts, every way
// a run can end.
#include "prediction.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> parts = fuzz::parts_of(data, size, 2);
    for (const harness::RunEnd end : {harness::RunEnd::refused, harness::RunEnd::killed,
                                      harness::RunEnd::paused, harness::RunEnd::other}) {
        for (const bool kind_only : {false, true}) {
            harness::judge_prediction(parts[0], end, parts[1], kind_only, harness::Hidden{true});
        }
    }
    return 0;
}
