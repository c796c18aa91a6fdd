// Whole runs with -t: every file below the top, each copy under its path below the top.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/fault_streams.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;
using test::run_line_mode;

class TreeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"src", "src/lib", "src/lib/deep", "src/.git", "src/zz", "other"}) dir.mkdir(d);
        dir.write("src/main.c", "foo main");
        dir.write("src/lib/x.c", "foo x foo");
        dir.write("src/lib/deep/only.c", "foo deep");
        dir.write("src/zz/x.c", "zz foo");  // the same name as lib/x.c, kept apart
        dir.write("src/.git/hook.c", "foo hidden");
        dir.write("src/notes.txt", "foo text");
        dir.write("other/o.c", "foo other");
        symlink("../other", (dir.path() + "/src/link").c_str());
    }
    test::TempDir dir;
};

TVR_RUN_SUITE(TreeRunTest);

TVR_SUITE_LABEL(TreeRunTest, "tsan");

TEST_F(TreeRunTest, MirrorsTheTreeBelowTheTop) {
    const RunOutcome r = run_line_mode({"-t", "-n", "-sfoo", "-rbar", "-oOUT", "src/*.c"});
    EXPECT_EQ(r.status, 0) << r.backend->error;
    EXPECT_EQ(r.backend->output,
              "Subdirectory search turned on.\n"
              "Will not pause after completion... (Batch Mode).\n"
              "Output directory does not exist...\n"
              "Creating 'OUT'\n"
              "Search  string is 'foo'.\n"
              "Replace string is 'bar'.\n"
              "There are 4 files to search.\n\n"
              "Searching file -->main.c             1 replacement\n"
              "Searching file -->lib/x.c            2 replacements\n"
              "Searching file -->lib/deep/only.c       1 replacement\n"
              "Searching file -->zz/x.c             1 replacement\n");
    EXPECT_EQ(dir.read("OUT/main.c"), "bar main");
    EXPECT_EQ(dir.read("OUT/lib/x.c"), "bar x bar");
    EXPECT_EQ(dir.read("OUT/lib/deep/only.c"), "bar deep");
    EXPECT_EQ(dir.read("OUT/zz/x.c"), "zz bar");
    EXPECT_EQ(dir.list("OUT"), (std::vector<std::string>{"lib", "main.c", "zz"}));
    EXPECT_EQ(dir.read("src/lib/x.c"), "foo x foo");
}

// Without -t nothing changes, and -t takes effect for the file specifications after it.
TEST_F(TreeRunTest, OnlySpecificationsAfterTheSwitchAreTrees) {
    const RunOutcome flat = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "src/*.c"});
    EXPECT_NE(flat.backend->output.find("There is 1 file to search."), std::string::npos);
    const RunOutcome mixed = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT2", "other/*.c", "-tfoo", "src/lib/*.c"});
    EXPECT_EQ(mixed.status, 0);
    EXPECT_NE(mixed.backend->output.find("There are 3 files to search."), std::string::npos) << mixed.backend->output;
    EXPECT_EQ(dir.read("OUT2/deep/only.c"), "bar deep");
}

TEST_F(TreeRunTest, NoMatchInTheWholeTree) {
    const RunOutcome r = run_line_mode({"-t", "-sfoo", "-rbar", "-oOUT", "src/*.h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.backend->error, "[Error Message] No files match 'SRC/*.H'.\n");
}

// The output directory inside the tree is never walked into, even when -o comes after
// the file specification; a tree inside the output directory is refused.
TEST_F(TreeRunTest, TheOutputDirectoryAndTheTree) {
    const RunOutcome first = run_line_mode({"-t", "-n", "-sfoo", "-rbar", "-osrc/OUT", "src/*.c"});
    EXPECT_EQ(first.status, 0) << first.backend->error;
    const RunOutcome again = run_line_mode({"-t", "-n", "-sfoo", "-rbar", "src/*.c", "-osrc/OUT"});
    EXPECT_EQ(again.status, 0) << again.backend->error;
    EXPECT_NE(again.backend->output.find("There are 4 files to search."), std::string::npos) << again.backend->output;
    EXPECT_FALSE(dir.exists("src/OUT/OUT"));

    const RunOutcome inside = run_line_mode({"-t", "-n", "-sfoo", "-rbar", "-osrc", "src/lib/*.c"});
    EXPECT_EQ(inside.status, 1);
    EXPECT_EQ(inside.backend->error, "[Error Message] Output directory must differ from the input directory.\n");
    const RunOutcome top = run_line_mode({"-t", "-n", "-sfoo", "-rbar", "-osrc", "src/*.c"});
    EXPECT_EQ(top.status, 1);
    EXPECT_EQ(dir.read("src/main.c"), "foo main");
}

// A tree's copies go anywhere below the output directory, so a link into any of its
// directories is refused before anything is written; a flat run writes only into the
// output directory itself, so there the same link is just an input.
TEST_F(TreeRunTest, ALinkIntoTheOutputTree) {
    dir.mkdir("OUT");
    dir.mkdir("OUT/lib");
    dir.write("OUT/lib/a.c", "earlier copy foo");
    symlink("../../OUT/lib/a.c", (dir.path() + "/src/lib/a.c").c_str());
    const RunOutcome tree = run_line_mode({"-t", "-n", "-sfoo", "-rbar", "-oOUT", "src/*.c"});
    EXPECT_EQ(tree.status, 1);
    EXPECT_EQ(tree.backend->error, "[Error Message] Output directory must differ from the input directory.\n");
    EXPECT_EQ(dir.list("OUT"), (std::vector<std::string>{"lib"}));
    EXPECT_EQ(dir.read("OUT/lib/a.c"), "earlier copy foo");

    const RunOutcome flat = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "src/lib/*.c"});
    EXPECT_EQ(flat.status, 0) << flat.backend->error;
    EXPECT_EQ(dir.read("OUT/a.c"), "earlier copy bar");
}

// A name in the output directory where a directory of the tree must go is not followed
// or replaced.
TEST_F(TreeRunTest, AFileWhereADirectoryMustGo) {
    dir.mkdir("OUT");
    dir.write("OUT/lib", "a file");
    const RunOutcome r = run_line_mode({"-t", "-n", "-sfoo", "-rbar", "-oOUT", "src/*.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.backend->error,
              "[Error Message] error opening output file.\n"
              "tvr: OUT/lib/x.c: Not a directory\n");
    EXPECT_EQ(dir.read("OUT/lib"), "a file");
    EXPECT_EQ(dir.read("OUT/main.c"), "bar main");
}

}  // namespace
}  // namespace tvr

namespace tvr {
namespace {

TVR_RUN_SUITE(LongFileProgress);

// A file that takes long shows how much of it has been read in its count column, and
// the count covers it when the file is done; line mode writes only the designed bytes.
TEST(LongFileProgress, PercentageUntilTheCountCoversIt) {
    test::TempDir dir;
    dir.write("BIG.TXT", std::string(64 * 1024, 'x') + "foo");
    RunHooks hooks;
    hooks.block_size = 8 * 1024;
    hooks.streams = test::streams_around(test::slow_reads(std::chrono::milliseconds(120)));
    const RunOutcome r = test::run_in_memory({"-sfoo", "-rbar", "-oOUT", "BIG.TXT"},
                                             [](MemoryBackend& b) { b.keep_frames = true; }, hooks);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> shown;
    for (const CellGrid& frame : r.backend->frames) {
        const std::string row = grid_text(frame, 14, 2, 14, 40);
        if (row.find('%') != std::string::npos && (shown.empty() || shown.back() != row)) shown.push_back(row);
    }
    ASSERT_FALSE(shown.empty());
    for (const std::string& row : shown) {
        SCOPED_TRACE(row);
        EXPECT_EQ(row.substr(0, 30), "Searching file -->BIG.TXT     ");
        EXPECT_EQ(row.substr(30, 2), "  ");
        EXPECT_EQ(row.substr(34), "%    ");
    }
    EXPECT_EQ(r.work_text().substr(r.work_text().find("Searching")),
              "Searching file -->BIG.TXT            1 replacement\n\n\n\n\n");

    const RunOutcome line = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "BIG.TXT"}, {}, hooks);
    EXPECT_NE(line.backend->output.find("\nSearching file -->BIG.TXT            1 replacement\n"), std::string::npos);
    EXPECT_EQ(line.backend->output.find('%'), std::string::npos);
}

}  // namespace
}  // namespace tvr
