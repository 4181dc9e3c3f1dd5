// SPDX-License-Identifier: MIT
// call_trace LOG PROGRAM [ARGS...]: runs PROGRAM under ptrace and writes
// every system call each of its threads makes to LOG, one line a call:
//
//   TID NR ENTERED RETURNED RESULT ARG0 ... ARG5 [timeout SECONDS NANOSECONDS]
//       [wrote HEX]
//
// ENTERED and RETURNED are this tracer's CLOCK_MONOTONIC in nanoseconds,
// read while the thread is stopped at the call's entry and at its return
// (RETURNED is -1 for a call that never returns, exit_group's).  A thread
// stopped there can read no clock of its own until it is let go, so
// whatever it computes from a clock read before a call is at most ENTERED,
// and whatever after a call's return at least RETURNED: a test can bound
// the program's own timing exactly, however late this tracer ran.  For a
// call that sleeps on a timeout (clock_nanosleep, nanosleep, select,
// pselect6, ppoll), the timeout it was given follows, as read at its entry;
// for a write, the first bytes it was given to write (at most 64), in hex.
//
// It ends as PROGRAM ended: with its status, or by its signal.

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <set>

namespace
{

struct Entered {
    long long at = 0;
    std::uint64_t nr = 0;
    std::uint64_t args[6] = {};
    bool has_timeout = false;
    long long seconds = 0;
    long long nanoseconds = 0;
    unsigned char data[64] = {};
    size_t data_size = 0;
};

long long now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// ptrace and process_vm_readv take numbers, and addresses in the traced
// process, through parameters typed as this process's pointers.
void *word(std::uint64_t value)
{
    return reinterpret_cast<void *>(value); // NOLINT(performance-no-int-to-ptr)
}

bool read_from(pid_t tid, std::uint64_t address, void *into, size_t size)
{
    iovec local{into, size};
    iovec remote{word(address), size};
    return address != 0 &&
           process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// The timeout a sleeping call was given, where it has one: select's is a
// timeval, the others' a timespec.
void read_timeout(pid_t tid, Entered &call)
{
    std::uint64_t address = 0;
    bool microseconds = false;
    switch (call.nr) {
    case SYS_clock_nanosleep:
        address = call.args[2];
        break;
    case SYS_nanosleep:
        address = call.args[0];
        break;
#ifdef SYS_select
    case SYS_select:
        address = call.args[4];
        microseconds = true;
        break;
#endif
    case SYS_pselect6:
        address = call.args[4];
        break;
    case SYS_ppoll:
        address = call.args[2];
        break;
    default:
        return;
    }
    long long pair[2] = {};
    if (!read_from(tid, address, pair, sizeof pair)) {
        return;
    }
    call.has_timeout = true;
    call.seconds = pair[0];
    call.nanoseconds = microseconds ? pair[1] * 1000 : pair[1];
}

void log_call(FILE *log, pid_t tid, const Entered &call, long long returned, long long result)
{
    fprintf(log, "%d %llu %lld %lld %lld", static_cast<int>(tid),
            static_cast<unsigned long long>(call.nr), call.at, returned, result);
    for (const std::uint64_t arg : call.args) {
        fprintf(log, " %llu", static_cast<unsigned long long>(arg));
    }
    if (call.has_timeout) {
        fprintf(log, " timeout %lld %lld", call.seconds, call.nanoseconds);
    }
    if (call.data_size > 0) {
        fputs(" wrote ", log);
        for (size_t i = 0; i < call.data_size; ++i) {
            fprintf(log, "%02x", call.data[i]);
        }
    }
    fputc('\n', log);
}

// The first bytes a write was given.
void read_written(pid_t tid, Entered &call)
{
    const size_t wanted =
        call.args[2] < sizeof call.data ? static_cast<size_t>(call.args[2]) : sizeof call.data;
    if (read_from(tid, call.args[1], call.data, wanted)) {
        call.data_size = wanted;
    }
}

// Starts the program stopped, as this tracer's tracee, with its threads.
pid_t start_traced(char **argv)
{
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execvp(argv[0], argv);
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        constexpr long options =
            PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
        ptrace(PTRACE_SETOPTIONS, child, nullptr, word(options));
        ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    }
    return child;
}

class Tracer
{
  public:
    Tracer(FILE *log, pid_t child) : log_(log), child_(child), known_{child}
    {
    }

    // Follows every thread until the last has gone; the program's own
    // status, as waitpid gives it.
    int follow()
    {
        int status = 0;
        for (pid_t tid; (tid = waitpid(-1, &status, __WALL)) >= 0;) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                entered_.erase(tid);
                if (tid == child_) {
                    child_status_ = status;
                }
                continue;
            }
            const int deliver = stopped(tid, status);
            ptrace(PTRACE_SYSCALL, tid, nullptr, word(static_cast<std::uint64_t>(deliver)));
        }
        return child_status_;
    }

  private:
    // What a stop was; the signal to pass on to the thread, if any.
    int stopped(pid_t tid, int status)
    {
        const int signal = WSTOPSIG(status);
        const int event = status >> 16;
        if (signal == (SIGTRAP | 0x80)) {
            at_call(tid);
            return 0;
        }
        if (event == PTRACE_EVENT_CLONE) {
            unsigned long thread = 0;
            ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &thread);
            if (known_.insert(static_cast<pid_t>(thread)).second) {
                announced_.insert(static_cast<pid_t>(thread));
            }
            return 0;
        }
        // Exec and the other events are the tracer's, and so is every
        // thread's first stop, which may come before or after its
        // creator's clone event.
        const bool first_stop =
            signal == SIGSTOP && (announced_.erase(tid) > 0 || known_.insert(tid).second);
        return event != 0 || first_stop ? 0 : signal;
    }

    void at_call(pid_t tid)
    {
        const long long at = now();
        __ptrace_syscall_info info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, tid, word(sizeof info), &info);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            Entered call;
            call.at = at;
            call.nr = info.entry.nr;
            std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args);
            read_timeout(tid, call);
            if (call.nr == SYS_write) {
                read_written(tid, call);
            }
            if (call.nr == SYS_exit_group || call.nr == SYS_exit) {
                log_call(log_, tid, call, -1, 0);
            } else {
                entered_[tid] = call;
            }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            const auto found = entered_.find(tid);
            if (found != entered_.end()) {
                log_call(log_, tid, found->second, at, info.exit.rval);
                entered_.erase(found);
            }
        }
    }

    FILE *log_;
    pid_t child_;
    int child_status_ = 0;
    std::map<pid_t, Entered> entered_;
    std::set<pid_t> known_;
    std::set<pid_t> announced_; // known by their clone event, not yet stopped
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s LOG PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    FILE *log = fopen(argv[1], "we");
    if (log == nullptr) {
        perror(argv[1]);
        return 2;
    }
    const pid_t child = start_traced(argv + 2);
    if (child < 0) {
        perror("fork");
        return 2;
    }
    const int status = Tracer(log, child).follow();
    fclose(log);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
