// SPDX-License-Identifier: MIT
// The report as a JSON file: every figure under its column's key.
#include "columns.hpp"
#include "report.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace bench
{

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace
{

// A JSON number, or null where there is none.
Json number(double v)
{
    // NaN stands for a figure that was not measured, and JSON can spell neither it nor infinity,
    // so both come out as null.
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Keeps one entry per run: a value that is not finite leaves a null in its place instead of
// shortening the array.
Json numbers(const std::vector<double> &v)
{
    Json array = Json::array();
    for (const double x : v) {
        array.push_back(number(x));
    }
    return array;
}

Json json_of(const Figures &f)
{
    Json j = Json::object();
    for (const Column &column : columns()) {
        const double v = f.*column.figure;
        // The key is a JSON pointer, so its slashes nest: /a/b sets b inside an object a, made on
        // first use.
        j[Json::json_pointer(column.key)] = number(v);
        if (column.reason != nullptr && !std::isfinite(v)) {
            j[Json::json_pointer(column.reason_key)] = f.*column.reason;
        }
    }
    Json steps = Json::array();
    for (std::size_t k = 1; k <= blocks; ++k) {
        // Step ratios start at block 2, so block k is at k - 2, while the other vectors start at
        // block 1; block 1 gets a null ratio and a key of its own.
        steps.push_back(
            {{"k", k},
             {k == 1 ? "probe_first_line_s" : "probe_step_cost_s", number(f.step_costs[k - 1])},
             {"plain_fill_s", number(f.plain_fills[k - 1])},
             {"bound_fill_s", number(f.bound_fills[k - 1])},
             {"ratio", k == 1 ? Json(nullptr) : number(f.step_ratios[k - 2])}});
    }
    j["steps"] = steps;
    return j;
}

} // namespace

bool write_json(const fs::path &path, const Setting &setting, const SharedRuns &shared,
                const std::vector<Case> &cases, const Results &results)
{
    Json json;
    json["machine"] = setting.machine;
    json["blocks"] = blocks;
    json["rounds"] = setting.rounds;
    for (const Column &column : columns()) {
        // Skipping the leading slash gives one flat key, such as a/b, where json_of would nest.
        json["notes"][column.key + 1] = column.note;
    }
    json["plain_fresh_fill_s"] = number(results.shared.fresh_fill);
    json["plain_fresh_fill_runs_s"] = numbers(shared.fresh_fills);
    // The stated return type lets one lambda give both null and an object.
    const auto peer = [&](const std::optional<std::string> &command, const Spread &spread,
                          const std::vector<double> &runs) -> Json {
        if (!command) {
            return nullptr;
        }
        return {{"command", *command},
                {"mib", peer_mib},
                {"fill_s", number(spread.median)},
                {"min_s", number(spread.min)},
                {"max_s", number(spread.max)},
                {"runs_s", numbers(runs)}};
    };
    json["peers"]["stress_ng_4k_pages"] = peer(setting.peer, results.shared.peer, shared.peer);
    json["peers"]["stress_ng_huge_pages"] =
        peer(setting.peer_huge, results.shared.peer_huge, shared.peer_huge);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // Cases and results are matched by index, and a case key equal to one set above would
        // replace it.
        json[cases[c].key] = json_of(results.cases[c]);
    }
    if (!write_file(path, json.dump(2) + "\n")) {
        return false;
    }
    std::printf("figures: %s\n", path.string().c_str());
    return true;
}

} // namespace bench
