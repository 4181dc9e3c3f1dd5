// SPDX-License-Identifier: MIT
// prediction_judge [--kind-only] [--here] SAID END LAST
//
// The judge of harness/prediction.hpp for the scripts and the guests'
// runners: whether a run that ended as END (refused, killed, paused or
// other) with its last line LAST ("" where it printed none) ended as
// heapfill-limits's report SAID foretold (its last line).  --kind-only
// holds it to the kind of end only; --here lets it judge an end that holds
// unless what this machine hides from heapfill-limits comes first.  Prints
// why not, and exits 1; exits 0 where it did, printing, on a line that
// begins "SKIP PART: ", what could not be judged.

#include "prediction.hpp"

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    bool kind_only = false;
    harness::Hidden hidden;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--kind-only") == 0) {
            kind_only = true;
        } else if (std::strcmp(argv[i], "--here") == 0) {
            hidden = harness::hidden_here();
        } else {
            break;
        }
    }
    if (argc - i != 3) {
        std::cerr << "usage: prediction_judge [--kind-only] [--here] SAID refused|killed|paused|"
                     "other LAST\n";
        return 2;
    }
    const std::string end = argv[i + 1];
    const harness::RunEnd ends[] = {harness::RunEnd::refused, harness::RunEnd::killed,
                                    harness::RunEnd::paused, harness::RunEnd::other};
    const char *names[] = {"refused", "killed", "paused", "other"};
    harness::RunEnd run_end = harness::RunEnd::other;
    bool named = false;
    for (int k = 0; k < 4; ++k) {
        if (end == names[k]) {
            run_end = ends[k];
            named = true;
        }
    }
    if (!named) {
        std::cerr << "prediction_judge: " << end
                  << " is no end: refused, killed, paused or other\n";
        return 2;
    }
    const harness::Judgement j =
        harness::judge_prediction(argv[i], run_end, argv[i + 2], kind_only, hidden);
    if (!j.miss.empty()) {
        std::cout << j.miss << "\n";
        return 1;
    }
    if (!j.unjudged.empty()) {
        std::cout << "SKIP PART: " << j.unjudged << "\n";
    }
    return 0;
}
