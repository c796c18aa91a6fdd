// The built program as a Unix tool: --help, --version and "--" through pipes, before
// any screen or directory; the version the same in the program and its manual page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_process;

// Compared with the whole of standard output, so a changed blank line fails as surely as a changed
// word.
const std::string kHelp = std::string(test::kUsageText) + "\n" + test::kAddedSwitchText;

class ConventionsTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The second file's name starts with
    // a dash, so that it can be mistaken for a switch.
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
        const char* v = std::getenv("TVR_PROJECT_VERSION");
        ASSERT_TRUE(v && *v) << "TVR_PROJECT_VERSION is not set";
        version = std::string("tvr ") + v + "\n";
        dir.write("A.TXT", "foo\n");
        dir.write("-B.TXT", "foo-b\n");
    }
    // Runs the program inside the temporary directory, so relative patterns and output directories
    // in `args` refer to it.
    ProcessResult run(const std::vector<std::string>& args) {
        ProcessOptions o;
        o.cwd = dir.path();
        return run_process(program, args, o);
    }
    std::string program, version;
    test::TempDir dir;
};

TEST_F(ConventionsTest, HelpAndVersionComeFirstAndAlone) {
    struct Case {
        std::vector<std::string> args;
        bool help;  // else the version
    };
    // When both switches are given, the earlier one decides the answer, and other arguments around
    // it do not change that.
    const Case cases[] = {
        {{"--help"}, true},
        {{"--version"}, false},
        {{"--help", "--version"}, true},
        {{"--version", "--help"}, false},
        // No argument before or after takes effect: no message, no directory, no box.
        {{"-c", "-oNEW", "-x", "--help", "-sfoo", "-rbar", "-oNEW2", "*.TXT"}, true},
        {{"-sfoo", "-rbar", "-oNEW", "NONE", "--version", "--"}, false},
        {{"-?", "--help"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.help ? kHelp : version);
        EXPECT_EQ(r.err, "");
        // The cases share one directory, so anything a run creates there, such as NEW, fails its
        // own case and those after it.
        EXPECT_EQ(dir.list("."), (std::vector<std::string>{"-B.TXT", "A.TXT"}));
    }
}

TEST_F(ConventionsTest, AnswerThatCannotBeWrittenIsStatusOne) {
    for (const char* arg : {"--help", "--version"}) {
        SCOPED_TRACE(arg);
        // sh receives the program as $0 and the switch as $1, quoted so that blanks in the path do
        // no harm. Writes to /dev/full fail with "No space left on device", and exec makes the
        // status the program's own. Standard error is not redirected, so the message can still be
        // read.
        const ProcessResult r = run_process("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", program, arg});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tvr: standard output: No space left on device\n");
    }
}

TEST_F(ConventionsTest, DoubleDashEndsTheSwitches) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // After the first "--" everything is a file pattern, even "--help" or another "--"; the
    // message shows the pattern in capitals. Before it, "-B.TXT" is taken for a switch. "--HELP"
    // and "--help=all" are refused because only the exact lower-case spelling is known.
    const Case cases[] = {
        {{"-n", "-sfoo", "-rbar", "-oOUT", "--", "-B.TXT", "A.TXT"}, 0, ""},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "--", "--help"}, 1, "[Error Message] No files match '--HELP'.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "--", "-B.TXT", "--"}, 1, "[Error Message] No files match '--'.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "-B.TXT"}, 1, "[Error Message] Unknown command line switch '-B.TXT'.\n"},
        {{"--HELP"}, 1, "[Error Message] Unknown command line switch '--HELP'.\n"},
        {{"--help=all"}, 1, "[Error Message] Unknown command line switch '--help=all'.\n"},
        {{"---"}, 1, "[Error Message] Unknown command line switch '---'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // Read after all the cases, so the results of the first, successful one must still be there
    // once the failing ones have run.
    EXPECT_EQ(dir.read("OUT/-B.TXT"), "bar-b\n");
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar\n");
}

// The page's header names the version that --version prints.
TEST_F(ConventionsTest, ManualPageNamesTheVersion) {
    ASSERT_FALSE(test::source_dir().empty()) << "TVR_SOURCE_DIR is not set";
    std::ifstream page(test::source_dir() + "/man/tvr.1");
    ASSERT_TRUE(page) << "man/tvr.1 cannot be read";
    std::string line;
    // rfind with position 0 tests only the start of the line. The loop also ends when the page
    // runs out, which is why the prefix is checked again below.
    while (std::getline(page, line) && line.rfind(".TH ", 0) != 0) {
    }
    ASSERT_EQ(line.rfind(".TH ", 0), 0u) << "no .TH line";
    // The line end is cut off and quotes are added, because the header holds the name and version
    // as one quoted argument. The closing quote also stops a longer version that merely begins the
    // same from matching.
    const std::string named = "\"" + version.substr(0, version.size() - 1) + "\"";
    EXPECT_NE(line.find(named), std::string::npos) << line << " does not name " << named;
    EXPECT_EQ(run({"--version"}).out, version);
}

}  // namespace
}  // namespace tvr
