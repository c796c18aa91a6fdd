// --help, --version and "--": what the arguments ask for before a run, and where the
// switches end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/plan.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

// Checks the command line in three stages: what plan_run picks as an early answer, how
// write_early_answer puts that text on a descriptor, and how whole line-mode runs treat arguments
// behind "--". The first two stages share kHelp as the expected help text, so a change in either
// of its parts reaches both. The run cases each work on a file of their own and compare status,
// error text and output.
const std::string kHelp = std::string(test::kUsageText) + "\n" + test::kAddedSwitchText;

TEST(EarlyAnswer, FirstOfHelpAndVersionBeforeTheEndOfSwitches) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> answer;
    };
    const std::string version = version_text();
    // An early answer outranks bad arguments: "-x" is no known switch, yet a later "--help" still
    // wins. Only the exact spelling counts, so another case, a shortened form or an added value
    // gives no answer.
    const Case cases[] = {
        {{"--help"}, kHelp},
        {{"--version"}, version},
        {{"--help", "--version"}, kHelp},
        {{"--version", "--help"}, version},
        {{"-x", "-sfoo", "-oNEW", "*.TXT", "--help"}, kHelp},  // nothing before it counts
        {{"-?", "--version"}, version},
        {{"--", "--help"}, std::nullopt},
        {{"-sfoo", "--", "--version", "--help"}, std::nullopt},
        {{"-h"}, std::nullopt},  // the designed help, in the work window
        {{"--HELP"}, std::nullopt},
        {{"--help=1"}, std::nullopt},
        {{"--vers"}, std::nullopt},
        {{"-s--help"}, std::nullopt},  // a search text
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(plan_run(c.args).early_answer, c.answer);
    }
}

TEST(EarlyAnswer, TextsAreWholeLines) {
    EXPECT_EQ(help_text(), kHelp);
    const std::string version = version_text();
    // "tvr ", at least one version character and the line feed make six bytes; stopping here also
    // keeps back() off an empty string.
    ASSERT_GT(version.size(), 5u);
    EXPECT_EQ(version.substr(0, 4), "tvr ");
    EXPECT_EQ(version.back(), '\n');
    EXPECT_EQ(version.find(' ', 4), std::string::npos);
}

// Reads what a pipe holds once its writing end is closed.
std::string drain(int read_fd) {
    std::string text;
    char buffer[4096];
    // read gives 0 only when no writing end is open, so a caller that forgets to close its own
    // would block here.
    for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    return text;
}

TEST(EarlyAnswer, WrittenWholeOrStatusOne) {
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    // Nothing reads the pipe yet, so the help text has to fit in the pipe's buffer.
    EXPECT_EQ(write_early_answer(kHelp, out[1], err[1]), 0);
    ::close(out[1]);
    EXPECT_EQ(drain(out[0]), kHelp);

    // Every write to /dev/full fails with ENOSPC. The open may reuse the number of the closed
    // out[1], so full must be closed before the closed-descriptor check below.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(write_early_answer(kHelp, full, err[1]), 1);
        ::close(full);
    }
    EXPECT_EQ(write_early_answer("x", out[1], err[1]), 1);  // a closed descriptor
    ::close(err[1]);
    EXPECT_EQ(drain(err[0]), std::string(full >= 0 ? "tvr: standard output: No space left on device\n" : "") +
                                 "tvr: standard output: Bad file descriptor\n");
    ::close(out[0]);
    ::close(err[0]);
}

TVR_RUN_SUITE(EndOfSwitches);

TEST(EndOfSwitches, EveryLaterArgumentIsAFileSpecification) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    // In the third case -A.TXT matches, but the second "--" is a specification without a file, and
    // that alone fails the run with nothing written to OUT.
    const Case cases[] = {
        {{"-n", "-sfoo", "-rbar", "-oOUT", "--", "-A.TXT"}, 0, ""},
        {{"-n", "-sfoo", "-rbar", "--", "-A.TXT", "-oOUT"}, 1, "[Error Message] No files match '-OOUT'.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "--", "-A.TXT", "--"}, 1, "[Error Message] No files match '--'.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "--", "--help"}, 1, "[Error Message] No files match '--HELP'.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "-A.TXT"}, 1, "[Error Message] Unknown command line switch '-A.TXT'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::TempDir dir;
        dir.write("-A.TXT", "foo!");
        const test::RunOutcome r = test::run_line_mode(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.backend->error, c.error);
        EXPECT_EQ(dir.exists("OUT/-A.TXT") ? dir.read("OUT/-A.TXT") : "", c.status == 0 ? "bar!" : "");
    }
}

}  // namespace
}  // namespace tvr
