// The built program in line mode, through pipes: what a script sees.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_process;
using namespace std::string_literals;

class LineModeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
        dir.write("A.TXT", "foo\r\nFOO foo\r\n");
        dir.write("B.TXT", "bar\n");
    }
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
        ProcessOptions o;
        o.input = input;
        o.cwd = dir.path();
        return run_process(program, args, o);
    }
    // The run with its standard output on a full disk.
    ProcessResult run_onto_full_disk(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.cwd = dir.path();
        o.output_file = "/dev/full";
        return run_process(program, args, o);
    }
    // The run with its standard output a pipe whose reading end is closed.
    ProcessResult run_into_closed_pipe(const std::vector<std::string>& args) {
        int ends[2];
        if (pipe(ends) != 0) return {};
        close(ends[0]);
        ProcessOptions o;
        o.cwd = dir.path();
        o.output_file = "/dev/fd/" + std::to_string(ends[1]);
        const ProcessResult r = run_process(program, args, o);
        close(ends[1]);
        return r;
    }
    std::string program;
    test::TempDir dir;
};

TEST_F(LineModeProgram, Help) {
    const ProcessResult r = run({"-?"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::kUsageText);
    EXPECT_EQ(r.err, "[Help Message] Description of command line parameters given above \x18\n");
}

TEST_F(LineModeProgram, TypicalRunAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"-sfoo", "-rbar", "-oOUT", "*.TXT"}, 0, "[Exit Message] Normal Completion.\n"},
        {{"-n", "-c", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, 0, ""},
        {{"-x"}, 1, "[Error Message] Unknown command line switch '-x'.\n"},
        {{"-sfoo", "-rbar", "-oOUT", "NONE"}, 1, "[Error Message] No files match 'NONE'.\n"},
        {{"-sfoo", "-rbar", "-o.", "*.TXT"}, 1,
         "[Error Message] Output directory must differ from the input directory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar\r\nbar bar\r\n");
    EXPECT_EQ(dir.read("A.TXT"), "foo\r\nFOO foo\r\n");
}

TEST_F(LineModeProgram, PromptsReadStandardInput) {
    const ProcessResult r = run({}, "foo\r\nbaz\n\n*.TXT\nOUT\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("OUT/A.TXT"), "baz\r\nFOO baz\r\n");
    EXPECT_NE(r.out.find("Searching file -->A.TXT              2 replacements\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Please specify the OUTPUT directory.\nDirectory: "), std::string::npos);
    // The end of input at a prompt leaves the job undone: an error, nothing written.
    const ProcessResult ended = run({"-sfoo", "-rbar", "*.TXT"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err,
              "Please specify the OUTPUT directory.\nDirectory: \n[Error Message] End of input before an answer.\n");
    EXPECT_EQ(dir.list("."), (std::vector<std::string>{"A.TXT", "B.TXT", "OUT"}));
}

// What standard input holds at the search and replace prompts, and what the run makes
// of it: the whole line is the answer, without its line end and zero bytes.
TEST_F(LineModeProgram, AnswersAreWholeLinesOfBoundedLength) {
    const std::string seventy(70, 's');
    const std::string longest(131072, 'x');
    dir.write("L.TXT", seventy + " foo\n");
    struct Case {
        const char* name;
        std::string input;
        std::string input_file;  // standard input from this file instead
        int status;
        std::string copy;      // OUT/L.TXT after the run
        std::string box_line;  // the last line on standard error
    };
    const Case cases[] = {
        {"70 bytes kept whole", seventy + "\nR\n", "", 0, "R foo\n", ""},
        {"line ends, zero bytes, empty lines", "\r\n\n\0\nf\0oo\r\n\nbar"s, "", 0, seventy + " bar\n", ""},
        {"the longest answer", "foo\n" + longest + "\r\n", "", 0, seventy + " " + longest + "\n", ""},
        {"one byte too long", "foo\n" + longest + "y\n", "", 1, "", "[Error Message] Answer too long.\n"},
        {"too long, no line feed", "foo\n" + longest + "yz", "", 1, "", "[Error Message] Answer too long.\n"},
        {"zero bytes without end", "", "/dev/zero", 1, "", "[Error Message] Answer too long.\n"},
        {"no input", "", "/dev/null", 1, "", "[Error Message] End of input before an answer.\n"},
        {"only empty lines", "\n\r\n\0\0\n"s, "", 1, "", "[Error Message] End of input before an answer.\n"},
        {"end after the first answer", "foo\n", "", 1, "", "[Error Message] End of input before an answer.\n"},
        {"a directory", "", ".", 1, "",
         "[Error Message] error reading standard input.\ntvr: standard input: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions o;
        o.input = c.input;
        o.input_file = c.input_file;
        o.cwd = dir.path();
        o.timeout_seconds = 20;
        const ProcessResult r = run_process(program, {"-n", "-oOUT", "L.TXT"}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 300);
        if (c.status == 0) {
            EXPECT_EQ(dir.read("OUT/L.TXT"), c.copy);
        } else {
            EXPECT_FALSE(dir.exists("OUT/L.TXT"));
            EXPECT_GE(r.err.size(), c.box_line.size());
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.box_line.size())), c.box_line)
                << r.err.substr(0, 300);
            // The box line starts a line of its own.
            EXPECT_EQ(r.err.substr(r.err.size() - c.box_line.size() - 3, 3), ": \n") << r.err.substr(0, 300);
        }
        // Only a line and a block of input are held: memory does not grow with the input.
        if (c.input_file == "/dev/zero" && !test::sanitized_build()) {
            EXPECT_LT(r.max_rss_kb, 16 * 1024);
        }
        unlink((dir.path() + "/OUT/L.TXT").c_str());
    }
}

// A signal ends the run at once while it waits for an answer on a pipe that stays open,
// and while it reads a stream of empty lines that never ends.
TEST_F(LineModeProgram, SignalAtAPromptEndsTheRun) {
    const std::string empty_lines(16 << 20, '\n');
    for (const bool busy : {false, true})
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(busy ? "reading empty lines, " : "waiting, ") + strsignal(sig));
            ProcessOptions o;
            o.input = busy ? empty_lines : "";
            o.keep_input_open = true;
            o.cwd = dir.path();
            o.timeout_seconds = 20;
            o.signal_after_output = sig;
            o.signal_trigger = "replace with: ";
            o.trigger_on_error = true;
            const ProcessResult r = run_process(program, {"-n", "-sfoo", "-oOUT", "A.TXT"}, o);
            EXPECT_FALSE(r.timed_out);
            EXPECT_FALSE(r.killed) << "the program should end itself";
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_EQ(r.err, "Please specify a REPLACE string....\nreplace with: ");
            EXPECT_FALSE(dir.exists("OUT/A.TXT"));
        }
}

// A log that cannot be written is a failure, told on standard error before any copy
// takes its name; a closed pipe is its signal, as for any program in a pipeline.
TEST_F(LineModeProgram, StandardOutputThatFails) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"},
          std::vector<std::string>{"-sfoo", "-rbar", "-oOUT", "*.TXT"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProcessResult r = run_onto_full_disk(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[Error Message] error writing standard output.\ntvr: standard output: No space left on device\n");
        EXPECT_EQ(dir.list("OUT"), std::vector<std::string>{});
    }
    // The help text lost is a failure too.
    const ProcessResult help = run_onto_full_disk({"-?"});
    EXPECT_EQ(help.status, 1);
    EXPECT_NE(help.err.find("[Error Message] error writing standard output.\n"), std::string::npos) << help.err;

    // The reading end of the pipe closed: the signal PIPE, as before.
    const ProcessResult pipe_closed = run_into_closed_pipe({"-n", "-sfoo", "-rbar", "-oOUT3", "*.TXT"});
    EXPECT_EQ(pipe_closed.status, 128 + SIGPIPE);
    EXPECT_EQ(pipe_closed.err, "");
    EXPECT_EQ(dir.list("OUT3"), std::vector<std::string>{});
}

// In place, a log that cannot be written replaces nothing, however far the run got: the
// log is checked before the first rename.
TEST_F(LineModeProgram, StandardOutputThatFailsInPlaceReplacesNothing) {
    for (int i = 0; i < 60; ++i) dir.write("C" + std::to_string(100 + i) + ".TXT", "a foo\n");
    const std::vector<std::string> before = dir.list(".");
    const auto unchanged = [&] {
        EXPECT_EQ(dir.list("."), before);
        EXPECT_EQ(dir.read("A.TXT"), "foo\r\nFOO foo\r\n");
        EXPECT_EQ(dir.read("C159.TXT"), "a foo\n");
    };
    const ProcessResult r = run_onto_full_disk({"-n", "-i", "-sfoo", "-rbar", "*.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[Error Message] error writing standard output.\ntvr: standard output: No space left on device\n");
    unchanged();

    const ProcessResult pipe_closed = run_into_closed_pipe({"-n", "-i", "-sfoo", "-rbar", "*.TXT"});
    EXPECT_EQ(pipe_closed.status, 128 + SIGPIPE);
    EXPECT_EQ(pipe_closed.err, "");
    unchanged();
}

TEST_F(LineModeProgram, ManyFilesAndSpecifications) {
    std::vector<std::string> args = {"-n", "-sfoo", "-rbar", "-oOUT"};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "F" + std::to_string(i) + ".TXT";
        dir.write(name, "foo");
        args.push_back(name);
    }
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("There are 300 files to search."), std::string::npos);
    EXPECT_EQ(dir.read("OUT/F299.TXT"), "bar");
}

}  // namespace
}  // namespace tvr
