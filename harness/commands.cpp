// SPDX-License-Identifier: MIT
#include "commands.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness
{

// A file that cannot be opened yields an empty string, just as an empty one does.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string output_of(const std::string &command, int *status)
{
    std::string text;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command + ": " + std::strerror(errno));
    }
    char buffer[4096];
    std::size_t n = 0;
    // Reads until end of file before pclose, so the command never blocks on a full pipe or is cut
    // off by a closed one.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int rc = pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return text;
}

std::string command_line(const std::vector<std::string> &argv)
{
    constexpr std::size_t most = 100;
    std::string line;
    for (const auto &word : argv) {
        line += (line.empty() ? "" : " ") + word;
    }
    // The limit counts bytes before the dots: a 120-byte line comes back as 103, one of exactly
    // 100 whole.
    return line.size() > most ? line.substr(0, most) + "..." : line;
}

} // namespace harness
