// Wherever the program waits for another program (a list from a FIFO that nobody writes
// yet, a list or an answer on standard input, a pipe on standard output that nobody
// reads), a signal ends the run as signals do (128 plus its number), never as a failure
// of the wait, and leaves every input as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/process.h"
#include "support/program_test.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

// Sends sig once the program pid has started (its image is program's) and sleeps.
void signal_when_waiting(pid_t pid, const std::string& program, int sig) {
    char want[PATH_MAX];
    const bool resolved = realpath(program.c_str(), want) != nullptr;
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        char exe[PATH_MAX] = {};
        const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        std::string stat;
        std::getline(std::ifstream(proc + "/stat"), stat);
        const std::size_t state = stat.rfind(')');
        if (n > 0 && (!resolved || std::strcmp(exe, want) == 0) && state != std::string::npos &&
            stat.compare(state + 1, 2, " S") == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Well into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, sig);
}

class WaitsEndedBySignal : public test::ProgramTest {};

TEST_F(WaitsEndedBySignal, TheRunEndsAsTheSignalEndsIt) {
    dir.write("A.TXT", "foo\n");
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    // Enough files for their lines to fill a pipe.
    dir.mkdir("W");
    for (int i = 0; i < 2000; ++i) dir.write("W/F" + std::to_string(1000 + i) + ".TXT", "foo\n");
    ASSERT_EQ(mkfifo((dir.path() + "/out").c_str(), 0644), 0);
    enum Wait { FifoWithoutWriter, FifoWithWriter, ListOnStandardInput, Prompt, OutputNobodyReads };
    struct Case {
        const char* name;
        Wait wait;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"a list from a FIFO that no program writes", FifoWithoutWriter,
         {"-n", "-q", "-i", "-sfoo", "-rbar", "--files-from=fifo"}, ""},
        {"a list from a FIFO whose writer waits", FifoWithWriter,
         {"-n", "-q", "-i", "-sfoo", "-rbar", "--files-from=fifo"}, ""},
        {"a list on standard input that stays open", ListOnStandardInput,
         {"-n", "-q", "-i", "-sfoo", "-rbar", "--files0-from=-"}, ""},
        {"an answer on standard input", Prompt, {"-n", "-q", "-i", "-sfoo", "A.TXT"},
         "Please specify a REPLACE string....\nreplace with: "},
        {"standard output to a pipe that nobody reads", OutputNobodyReads,
         {"-n", "-q", "-i", "-sfoo", "-rbar", "A.TXT", "W/*.TXT"}, ""},
    };
    for (const Case& c : cases)
        for (const int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(c.name) + ", " + strsignal(sig));
            // The test's own end of the FIFO, read and written: it writes a line and
            // leaves the list unfinished.
            int writer = -1;
            if (c.wait == FifoWithWriter) {
                writer = open((dir.path() + "/fifo").c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(writer, 0);
                ASSERT_EQ(write(writer, "A.TXT\n", 6), 6);
            }
            // Its reading end, open and never read.
            int reader = -1;
            if (c.wait == OutputNobodyReads) {
                reader = open((dir.path() + "/out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
            }
            ProcessOptions o;
            o.output_file = c.wait == OutputNobodyReads ? dir.path() + "/out" : "";
            o.keep_input_open = c.wait == ListOnStandardInput || c.wait == Prompt;
            o.input = c.wait == ListOnStandardInput ? std::string("A.TXT\0", 6) : "";
            o.timeout_seconds = 20;
            o.on_start = [&](pid_t pid) { signal_when_waiting(pid, program, sig); };
            const ProcessResult r = run(c.args, o);
            if (writer >= 0) close(writer);
            if (reader >= 0) close(reader);
            EXPECT_FALSE(r.timed_out);
            EXPECT_FALSE(r.killed) << "the program should end itself";
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(dir.read("A.TXT"), "foo\n");
            EXPECT_EQ(dir.read("W/F2999.TXT"), "foo\n");
        }
}

}  // namespace
}  // namespace tvr
