// SPDX-License-Identifier: MIT
// Where the benchmark is, on stderr while it runs: on a terminal one line
// that is rewritten as each block is reported, otherwise (a log) one line
// for each run as it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace bench
{

class Progress
{
  public:
    explicit Progress(std::size_t runs);

    // A run begins; `what` says which (round, program, kind of run).
    void begin(const std::string &what);
    void blocks(std::size_t so_far);
    void end();

  private:
    void show(const char *ending) const;

    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::size_t runs_;
    std::size_t run_ = 0;
    std::string what_;
    std::size_t blocks_ = 0;
    bool terminal_;
};

} // namespace bench
