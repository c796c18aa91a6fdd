// Line mode keeps the work window in memory as the screen mode draws it: after runs of
// many progress lines, long names that wrap, files left alone and a failure in the middle
// of a line, the window holds exactly what the screen's window holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;

class LineWindowTest : public ::testing::Test {
protected:
    void SetUp() override { make_files(); }
    // The inputs as every run finds them; copies made before are gone.
    void make_files() {
        std::filesystem::remove_all(dir.path() + "/OUT");
        std::filesystem::remove_all(dir.path() + "/in");
        dir.mkdir("in");
        for (int i = 0; i < 40; ++i) dir.write("in/f" + std::to_string(100 + i) + ".txt", i % 3 ? "foo" : "none");
        std::filesystem::remove_all(dir.path() + "/more");
        dir.mkdir("more");
        dir.mkdir("more/long");
        const std::string long_name = std::string(70, 'n') + ".txt";  // its line takes two rows
        for (int i = 0; i < 15; ++i) dir.write("more/long/" + std::to_string(i) + long_name, "foo");
        dir.write("more/long/short.txt", "foo");
        dir.mkdir("more/few");
        dir.write("more/few/a.txt", "foo");
        dir.write("more/few/b.txt", "none");
        dir.mkdir("more/links");
        for (int i = 0; i < 20; ++i) dir.write("more/links/f" + std::to_string(100 + i) + ".txt", "foo");
        for (int i = 0; i < 5; ++i)
            symlink("f100.txt", (dir.path() + "/more/links/l" + std::to_string(i) + ".txt").c_str());
        dir.write("more/links/z.txt", std::string("foo\0bin", 7));
    }
    // The work window's interior, row by row, as the run left it.
    static std::string window(const RunOutcome& r) { return grid_text(r.backend->end_screen, 8, 2, 18, 78); }
    test::TempDir dir;
};

TVR_RUN_SUITE(LineWindowTest);

TVR_SUITE_LABEL(LineWindowTest, "tsan");

TEST_F(LineWindowTest, TheWindowHoldsWhatTheScreenShows) {
    const struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"many lines", {"-n", "-sfoo", "-rbar", "-oOUT", "in/*.txt"}},
        {"fewer lines than rows", {"-n", "-sfoo", "-rbar", "-oOUT", "more/few/*.txt"}},
        {"long names", {"-n", "-sfoo", "-rbar", "-oOUT", "more/long/*.txt"}},
        {"files left alone", {"-n", "-i", "-sfoo", "-rbar", "more/links/*.txt"}},
        {"a tree", {"-n", "-t", "-sfoo", "-rbar", "-oOUT", "more/*.txt"}},
        {"the exit box", {"-sfoo", "-rbar", "-oOUT", "in/*.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_files();
        const RunOutcome screen = test::run_in_memory(c.args);
        make_files();
        const RunOutcome line = test::run_line_mode(c.args);
        EXPECT_EQ(screen.status, 0);
        EXPECT_EQ(line.status, 0) << line.backend->error;
        EXPECT_EQ(window(line), window(screen));
        EXPECT_EQ(line.backend->end_screen, screen.backend->end_screen);
    }
}

// A quiet log and a diff write other things to their streams, but their windows hold
// the progress lines all the same.
TEST_F(LineWindowTest, QuietRunsAndDiffsKeepTheirProgressLines) {
    for (const std::vector<std::string>& shown : {std::vector<std::string>{"--diff"}, {"-q", "-i"}}) {
        SCOPED_TRACE(shown.front());
        std::vector<std::string> args = shown;
        args.insert(args.end(), {"-n", "-sfoo", "-rbar", "in/*.txt"});
        const RunOutcome r = test::run_line_mode(args);
        EXPECT_EQ(r.status, 0) << r.backend->error;
        const std::string w = window(r);
        EXPECT_EQ(w.find("Searching file -->f130.txt           0 replacements"), 0u) << w;
        EXPECT_NE(w.find("Searching file -->f138.txt           1 replacement "), std::string::npos) << w;
        EXPECT_NE(w.find("Searching file -->f139.txt           0 replacements"), std::string::npos) << w;
    }
}

// A failure that ends the run in the middle of a line shows its box below that line.
TEST_F(LineWindowTest, AFailureInTheMiddleOfALine) {
    dir.mkdir("OUT");
    dir.mkdir("OUT/f120.txt");  // no copy can take the name of a directory
    const std::vector<std::string> args = {"-n", "-sfoo", "-rbar", "-oOUT", "in/*.txt"};
    const RunOutcome screen = test::run_in_memory(args);
    const RunOutcome line = test::run_line_mode(args);
    EXPECT_EQ(line.status, 1);
    EXPECT_EQ(line.backend->error, "[Error Message] error opening output file.\ntvr: OUT/f120.txt: Is a directory\n");
    EXPECT_NE(window(line).find("Searching file -->f120.txt"), std::string::npos) << window(line);
    EXPECT_EQ(window(line), window(screen));
}

}  // namespace
}  // namespace tvr
