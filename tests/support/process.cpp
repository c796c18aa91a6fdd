/*
 * Runs a program as a child process for the tests, feeding its standard input and collecting its
 * output, exit status and peak memory. The child side sets up streams, directory, limits and user
 * in a set order before exec, while the parent drives all pipes from a single poll loop, so
 * neither side can block the other on a full pipe. The loop ends when both output streams close or
 * the time is up, and only then is the child reaped. Settings shared by a whole test run come from
 * environment variables.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvr::test {

std::string program_under_test() {
    const char* p = std::getenv("TVR_PROGRAM");
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // path.
    return p ? p : "";
}

bool sanitized_build() {
    const char* s = std::getenv("TVR_SANITIZED");
    return s && std::string(s) == "1";
}

std::string source_dir() {
    const char* p = std::getenv("TVR_SOURCE_DIR");
    return p ? p : "";
}

namespace {

// The program's own peak resident memory so far, from /proc; -1 once it has exited.
// The rusage figure that wait4 gives is no use for this: a child's peak counts the
// test process it was forked from, as it stood before the program was started in it.
long own_peak_kb(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[4096];
    // One byte is kept back for the terminator that strstr needs.
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = 0;
    // The leading line feed ties the match to the start of a line. It and the label are 7
    // characters, and strtol skips the blanks before the number. An exited child not yet reaped
    // has no such line, which gives -1.
    const char* at = std::strstr(buf, "\nVmHWM:");
    return at ? std::strtol(at + 7, nullptr, 10) : -1;
}

// In a child: becomes the other user when running as root; false when that fails.
bool become_other_user() {
    if (geteuid() != 0) return true;
    // The user goes last: once root is given up, the groups can no longer be changed.
    return setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0;
}

// In a child: keeps it to the first `cpus` processors it may run on (TVR_TEST_CPUS when
// 0), as taskset would, when that is set.
bool restrict_processors(int cpus) {
    const char* text = std::getenv("TVR_TEST_CPUS");
    if (!text && cpus <= 0) return true;
    // A count from the options wins over the variable. Text that isn't a positive number means no
    // restriction.
    long want = cpus > 0 ? cpus : std::strtol(text, nullptr, 10);
    if (want <= 0) return true;
    cpu_set_t have, keep;
    CPU_ZERO(&keep);
    if (sched_getaffinity(0, sizeof have, &have) != 0) return false;
    // Takes the lowest processors allowed: with 2, 3 and 6 allowed and two wanted, it keeps 2 and
    // 3. If fewer are allowed than wanted, it keeps them all.
    for (int cpu = 0; cpu < CPU_SETSIZE && want > 0; ++cpu)
        if (CPU_ISSET(cpu, &have)) {
            CPU_SET(cpu, &keep);
            --want;
        }
    return sched_setaffinity(0, sizeof keep, &keep) == 0;
}

}  // namespace

// As root this hands the directory to the other user for good. The check itself runs in a child,
// because a process that gives up root can't take it back.
bool other_user_can_work_in(const std::string& dir, const std::string& program) {
    if (geteuid() == 0 && chown(dir.c_str(), kOtherUser, kOtherUser) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0)
        _exit(become_other_user() && geteuid() != 0 && access(dir.c_str(), W_OK | X_OK) == 0 &&
                      access(program.c_str(), X_OK) == 0
                  ? 0
                  : 1);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// Does not return: execv comes back only on failure, and the child then exits with 127, as a shell
// does for a command it can't run.
void exec_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    ProcessResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep its copy of the input's writing end, or its standard input would
        // never reach end of file.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        const auto redirect = [](const std::string& path, int flags, int to) {
            const int fd = open(path.c_str(), flags);
            if (fd < 0 || dup2(fd, to) < 0) _exit(127);
            close(fd);
        };
        // Opened before the chdir below, so relative paths count from the test's directory, not
        // from options.cwd.
        if (!options.input_file.empty()) redirect(options.input_file, O_RDONLY, 0);
        if (!options.output_file.empty()) redirect(options.output_file, O_WRONLY, 1);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        if (!restrict_processors(options.cpus)) _exit(127);
        // putenv keeps the pointer it is given, hence the strdup. Coming after
        // restrict_processors, a TVR_TEST_CPUS set here reaches the program but not that function.
        for (const std::string& e : options.env) putenv(strdup(e.c_str()));
        if (options.file_size_limit_blocks >= 0) {
            // An ignored signal stays ignored across exec, so a write past the limit fails with
            // EFBIG instead of killing the program. The limit is in blocks of 512 bytes: 8 gives
            // 4096.
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim{rlim_t(options.file_size_limit_blocks) * 512, rlim_t(options.file_size_limit_blocks) * 512};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (options.open_files_limit >= 0) {
            // Only the three standard streams count against the limit, whatever the
            // test runner left open.
            for (int fd = 3; fd < 4096; ++fd) close(fd);
            rlimit lim{rlim_t(options.open_files_limit), rlim_t(options.open_files_limit)};
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        // Comes last, so the files, the directory and the limits above are set up with the test's
        // own rights. Status 126 tells this failure from the others.
        if (options.as_other_user && !become_other_user()) _exit(126);
        exec_program(program, args);
    }
    close(in_pipe[0]);
    // If the parent kept the writing ends, its reads would never see end of file and the loop
    // would run until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Runs before any input is sent or closed and before the deadline is set, so time spent here
    // doesn't count against the timeout.
    if (options.on_start) options.on_start(pid);
    // A program that stops reading early then makes write fail with EPIPE instead of ending the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    // A write larger than the room in the pipe must not block, as the program may itself be
    // waiting for its output to be read.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (options.input.empty() && !options.keep_input_open) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(options.timeout_seconds * 1000));
    bool out_open = true, err_open = true, signalled = false;
    long own_peak = -1;
    auto next_look = std::chrono::steady_clock::now();
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() >= next_look) {
            const long peak = own_peak_kb(pid);
            if (peak >= 0) own_peak = peak;
            next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        }
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        // The input waits where the output has not yet shown what it is to show there.
        bool held = false;
        // Input stops at an offset until its text has appeared on standard output. With a wait at
        // 4 and chunks of 3, the writes below are at most 3 and then 1 byte, so they land exactly
        // on 4 and this test can hold them.
        for (const auto& [offset, text] : options.input_waits)
            held = held || (offset == written && result.out.find(text) == std::string::npos);
        if (in_pipe[1] >= 0 && written < options.input.size() && !held) fds[n++] = {in_pipe[1], POLLOUT, 0};
        // Wakes at least every 50 ms, so that the deadline and the memory reading are looked at
        // even when the program is silent.
        const int ready = poll(fds, nfds_t(n), 50);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (ready <= 0) continue;
        for (int i = 0; i < n; ++i) {
            // A closed pipe reports POLLHUP without being asked for, so any event leads to the
            // read that finds the end.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_pipe[1]) {
                std::size_t most = options.input.size() - written;
                if (options.input_chunk > 0) most = std::min(most, options.input_chunk);
                for (const auto& wait : options.input_waits)
                    if (wait.first > written) most = std::min(most, wait.first - written);
                const ssize_t k = write(in_pipe[1], options.input.data() + written, most);
                if (k > 0) written += std::size_t(k);
                // A failed write ends the input early. With keep_input_open the pipe stays open
                // after the last byte, so the program goes on waiting for more.
                if (k < 0 || (written == options.input.size() && !options.keep_input_open)) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            char buf[65536];
            const ssize_t k = read(fds[i].fd, buf, sizeof buf);
            std::string& into = fds[i].fd == out_pipe[0] ? result.out : result.err;
            if (k > 0) {
                into.append(buf, std::size_t(k));
            } else if (k == 0 || errno != EINTR) {
                (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
            }
        }
        // Searches all the text gathered so far, so a trigger split over two reads is still found.
        // It fires once, and on_trigger takes precedence over the signal.
        const std::string& watched = options.trigger_on_error ? result.err : result.out;
        if ((options.signal_after_output || options.on_trigger) && !signalled &&
            watched.find(options.signal_trigger) != std::string::npos) {
            if (options.on_trigger)
                options.on_trigger(pid);
            else
                kill(pid, options.signal_after_output);
            signalled = true;
        }
    }
    if (const long peak = own_peak_kb(pid); peak >= 0) own_peak = peak;
    // Must come before wait4: a program still reading its input gets end of file here and can
    // finish.
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    rusage usage{};
    wait4(pid, &wstatus, 0, &usage);
    // Read last as the program's streams closed, when it was all but done; a program
    // gone before the first look is measured, too high, by its rusage.
    result.max_rss_kb = own_peak >= 0 ? own_peak : usage.ru_maxrss;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        // A program ended by SIGINT and one that exits with 130 itself both give status 130;
        // killed tells them apart.
        result.killed = true;
        result.status = 128 + WTERMSIG(wstatus);
    }
    return result;
}

}  // namespace tvr::test
