// Running a built program with pipes for its standard streams.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tvr::test {

struct ProcessResult {
    int status = -1;     // exit status, or 128 plus the signal that killed it
    bool killed = false;  // ended by a signal rather than by exiting
    bool timed_out = false;
    long max_rss_kb = 0;  // peak resident memory of the program itself
    std::string out, err;
};

struct ProcessOptions {
    std::string input;  // standard input
    bool keep_input_open = false;  // the pipe stays open after the input, until the end
    std::size_t input_chunk = 0;   // each write of standard input at most this many bytes
    // Before the input is written past offset, standard output shows this text.
    std::vector<std::pair<std::size_t, std::string>> input_waits;
    std::string input_file;   // standard input from this file instead of a pipe
    std::string output_file;  // standard output into this file instead of a pipe
    std::string cwd;    // empty for the current directory
    std::vector<std::string> env;  // extra NAME=value entries
    double timeout_seconds = 60;
    int file_size_limit_blocks = -1;  // ulimit -f, with SIGXFSZ ignored
    int open_files_limit = -1;        // ulimit -n
    // Run as the user nobody when the test runs as root, so that permission bits bind.
    bool as_other_user = false;
    // A signal sent once the program has written this text to standard output.
    int signal_after_output = 0;
    std::string signal_trigger;
    bool trigger_on_error = false;  // look for the trigger on standard error instead
    // Called instead, with the program's process id, once the trigger shows.
    std::function<void(pid_t)> on_trigger;
    // Called with the program's process id as soon as it is started, before anything is
    // read from it: for a program that shows nothing while it waits.
    std::function<void(pid_t)> on_start;
    // Processors the program may run on, as taskset gives them; 0 for TVR_TEST_CPUS.
    int cpus = 0;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The user nobody, whom as_other_user runs as when the test runs as root.
constexpr unsigned kOtherUser = 65534;
// Whether program, run with as_other_user, is bound by permission bits, may be started
// at all (a build tree in a private directory may not be reachable) and may work in dir
// (make files there); when the test runs as root, dir is handed to that user first.
bool other_user_can_work_in(const std::string& dir, const std::string& program);

// The program under test (TVR_PROGRAM), and the source tree (TVR_SOURCE_DIR).
std::string program_under_test();
// In a forked child: runs program with args, or exits with status 127.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);
std::string source_dir();
// Whether the program under test was built with a sanitizer, whose runtime takes memory
// and open files of its own.
bool sanitized_build();

}  // namespace tvr::test
