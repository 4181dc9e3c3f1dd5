// SPDX-License-Identifier: MIT
#include "memory_budget.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace memory_budget
{

namespace
{

constexpr std::size_t mib_per_gib = 1024;
constexpr std::size_t kept_for_the_machine_mib = 6 * mib_per_gib;
constexpr std::size_t most_mib = 16 * mib_per_gib;
// How often a reservation that waits looks for freed slots, and how long it
// lets others pass it before it holds the gate.
constexpr std::chrono::milliseconds poll_interval{100};
constexpr std::chrono::seconds patience{30};

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("memory budget: " + what + ": " + std::strerror(errno));
}

std::size_t mem_total_mib()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemTotal:") {
            return kib / 1024;
        }
        meminfo.ignore(1 << 10, '\n');
    }
    return 0;
}

// The slot or gate file `name`, opened for a lock and made the first time,
// by whichever suite comes first, for every user of the machine.  A file
// another user made is opened, never created over: in a sticky folder the
// kernel may refuse O_CREAT on it (fs.protected_regular).
int open_lock_file(const std::string &name)
{
    const std::string path = budget_dir() + "/" + name;
    for (;;) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            if (fd < 0) {
                fail("open " + path);
            }
            return fd;
        }
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) {
            fail("create " + path);
        }
    }
}

void make_budget_dir()
{
    const std::string dir = budget_dir();
    if (mkdir(dir.c_str(), 01777) == 0) {
        chmod(dir.c_str(), 01777);
    } else if (errno != EEXIST) {
        fail("mkdir " + dir);
    }
}

} // namespace

std::size_t budget_mib()
{
    if (const char *set = std::getenv("HEAPFILL_MEMORY_BUDGET_MIB"); set != nullptr && *set != 0) {
        return std::stoul(set);
    }
    const std::size_t total = mem_total_mib();
    const std::size_t left =
        total > 2 * kept_for_the_machine_mib ? total - kept_for_the_machine_mib : total / 2;
    return std::min(left, most_mib);
}

std::string budget_dir()
{
    if (const char *set = std::getenv("HEAPFILL_MEMORY_BUDGET_DIR"); set != nullptr && *set != 0) {
        return set;
    }
    struct stat shm {
    };
    const bool have_shm = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode);
    return std::string(have_shm ? "/dev/shm" : "/tmp") + "/heapfill-memory-budget";
}

Reservation::Reservation(std::size_t mib, const std::string &who, std::ostream &notes)
{
    if (mib == 0) {
        return;
    }
    const std::size_t budget = budget_mib();
    const std::size_t slots = budget / slot_mib;
    const std::size_t wanted = (mib + slot_mib - 1) / slot_mib;
    if (wanted > slots) {
        throw std::runtime_error(who + " may hold " + std::to_string(mib) +
                                 " MiB, more than the whole memory budget of the tests, " +
                                 std::to_string(budget) +
                                 " MiB: set HEAPFILL_MEMORY_BUDGET_MIB to more, where this "
                                 "machine has it");
    }
    make_budget_dir();
    const int gate = open_lock_file("gate");
    const auto started = std::chrono::steady_clock::now();
    bool said = false;
    try {
        take(wanted, slots, gate, [&] {
            if (!said) {
                notes << who << " waits for " << wanted * slot_mib
                      << " MiB of the tests' memory budget (" << budget << " MiB)" << std::endl;
                said = true;
            }
        });
    } catch (...) {
        close(gate);
        release();
        throw;
    }
    close(gate);
    if (said) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        notes << who << " waited " << waited.count() << " s for its memory" << std::endl;
    }
}

// Slots are taken by whoever holds the gate, for a moment: all it wants, or,
// while the share has no room for that, none.  One that has waited longer
// than `patience` holds the gate, and keeps each slot it takes, until it
// has all it wants, so that small reservations cannot pass a large one
// over for ever; those that come meanwhile wait behind it.
void Reservation::take(std::size_t wanted, std::size_t slots, int gate,
                       const std::function<void()> &waits)
{
    const auto patient_until = std::chrono::steady_clock::now() + patience;
    bool holding = false;
    for (;;) {
        const bool impatient = std::chrono::steady_clock::now() > patient_until;
        if (!holding) {
            holding = flock(gate, impatient ? LOCK_EX : LOCK_EX | LOCK_NB) == 0;
        }
        if (holding) {
            // From the top down: a suite given a larger share than another's
            // takes the slots the other cannot have first.
            for (std::size_t k = slots; k-- > 0 && slots_.size() < wanted;) {
                const int fd = open_lock_file("slot-" + std::to_string(k));
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    slots_.push_back(fd);
                } else {
                    close(fd);
                }
            }
            if (slots_.size() == wanted) {
                flock(gate, LOCK_UN);
                return;
            }
            if (!impatient) {
                release();
                flock(gate, LOCK_UN);
                holding = false;
            }
        }
        waits();
        std::this_thread::sleep_for(poll_interval);
    }
}

Reservation::Reservation(Reservation &&other) noexcept : slots_(std::move(other.slots_))
{
    other.slots_.clear();
}

Reservation &Reservation::operator=(Reservation &&other) noexcept
{
    if (this != &other) {
        release();
        slots_ = std::move(other.slots_);
        other.slots_.clear();
    }
    return *this;
}

Reservation::~Reservation()
{
    release();
}

void Reservation::release()
{
    for (const int fd : slots_) {
        close(fd);
    }
    slots_.clear();
}

} // namespace memory_budget
