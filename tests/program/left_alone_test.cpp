// What a change in place leaves alone, links and binary files, and its preview showing
// exactly that: the diff applied to the tree makes what -i makes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/program_test.h"

namespace tvr {
namespace {

// Runs the program on small trees of text files, binary files and links, then checks its output
// and the bytes on disk. The fixture builds tree T before each test, and make_tree builds
// identical ones under other names, so one can be changed while another is kept for comparison.
// The tests cover the options case by case, a diff applied by git against a change in place, and
// copies written to a directory.
class LeftAloneTest : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        make_tree("T");
    }
    // Of the seven entries, b.so and l.txt lead to foo while c.so and m.txt do not, so a run
    // counts four as left alone but names two. The link targets are relative and resolve inside
    // whichever tree holds them.
    void make_tree(const std::string& top) const {
        dir.mkdir(top);
        dir.write(top + "/t.txt", "foo\n");
        dir.write(top + "/u.txt", "none\n");
        // The length is explicit because the zero byte would otherwise end the literal: 3 + 1 + 3
        // + 1 = 8.
        dir.write(top + "/b.so", std::string("foo\0bin\n", 8));
        dir.write(top + "/c.so", std::string("x\0y\n", 4));
        // A zero byte past the first 8 KiB makes no binary file.
        dir.write(top + "/z.txt", std::string(9000, 'o') + " foo" + std::string(1, '\0') + "\n");
        EXPECT_EQ(symlink("t.txt", (dir.path() + "/" + top + "/l.txt").c_str()), 0);
        EXPECT_EQ(symlink("u.txt", (dir.path() + "/" + top + "/m.txt").c_str()), 0);
    }
    test::ProcessResult in(const std::string& top, std::vector<std::string> args) {
        args.push_back(top + "/*.*");
        return run(args);
    }
};

TEST_F(LeftAloneTest, LinksAndBinaryFilesInEachOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // err is compared in full for each case, out only without --diff; with it, only whether
        // out begins with "Binary files" counts.
        std::string out, err;
    };
    const std::string changed_lines = "Searching file -->t.txt              1 replacement\n"
                                      "Searching file -->z.txt              1 replacement\n";
    const Case cases[] = {
        {"-i names what it leaves alone where it would have changed",
         {"-n", "-q", "-i", "-sfoo", "-rbar"},
         "Searching file -->b.so          binary, left alone\n"
         "Searching file -->l.txt         link, left alone\n" +
             changed_lines + "Total: 2 replacements in 2 of 7 files; 2 links and 2 binary files left alone.\n",
         ""},
        {"--diff shows what -i changes, and names beside it what -i leaves alone",
         {"-n", "--diff", "-sfoo", "-rbar"},
         "",
         "Searching file -->b.so          binary, left alone\n"
         "Searching file -->l.txt         link, left alone\n"
         "Total: 2 replacements in 2 of 7 files; 2 links and 2 binary files left alone.\n"},
        {"--binary takes binary files as text",
         {"-n", "-q", "-i", "--binary", "-sfoo", "-rbar"},
         "Searching file -->b.so               1 replacement\n"
         "Searching file -->l.txt         link, left alone\n" +
             changed_lines + "Total: 3 replacements in 3 of 7 files; 2 links left alone.\n",
         ""},
        {"--diff --binary", {"-n", "--diff", "--binary", "-sfoo", "-rbar"}, "Binary files a/T/b.so and b/T/b.so differ\n",
         "Searching file -->l.txt         link, left alone\n"
         "Total: 3 replacements in 3 of 7 files; 2 links left alone.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case and removed at its end: -i rewrites files, and symlink fails on
        // a name that exists.
        make_tree("R");
        std::vector<std::string> args = c.args;
        const test::ProcessResult r = in("R", args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.args[1] == "--diff") {
            EXPECT_NE(r.out.find("--- a/R/t.txt"), std::string::npos);
            EXPECT_NE(r.out.find("--- a/R/z.txt"), std::string::npos);
            EXPECT_EQ(r.out.find("l.txt"), std::string::npos) << "a link is never followed";
            EXPECT_EQ(r.out.find("Binary files") != std::string::npos, c.out.find("Binary files") == 0);
        } else {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(dir.read("R/t.txt"), "bar\n");
        }
        EXPECT_EQ(r.err, c.err);
        // Options are found by position, so a new case must keep this order: --binary has index 3
        // only after -n, -q and -i.
        const bool binary_changed = c.args[1] != "--diff" && c.args[3] == "--binary";
        EXPECT_EQ(dir.read("R/b.so"), std::string(binary_changed ? "bar\0bin\n" : "foo\0bin\n", 8));
        char target[16] = {};
        // readlink returns the target's length, 5 for t.txt, or -1 if a regular file had replaced
        // the link.
        EXPECT_EQ(readlink((dir.path() + "/R/l.txt").c_str(), target, sizeof target), 5);
        EXPECT_EQ(test::run_process("/bin/rm", {"-rf", dir.path() + "/R"}).status, 0);
    }
}

TEST_F(LeftAloneTest, ThePreviewAppliedMakesWhatTheChangeInPlaceMakes) {
    // Must run before the change in place, which leaves no foo in T's text files to preview.
    const test::ProcessResult preview = in("T", {"-n", "--diff", "-sfoo", "-rbar"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    dir.write("preview.diff", preview.out);
    make_tree("P");
    // git apply works in a directory of its own: the preview names T, applied below P.
    test::ProcessOptions o;
    o.cwd = dir.path() + "/P";
    // Stops git from looking above P for an enclosing repository, which would change how paths are
    // resolved.
    o.env = {"GIT_CEILING_DIRECTORIES=" + dir.path()};
    // -p2 strips two leading parts, so a/T/t.txt becomes t.txt inside P.
    const test::ProcessResult applied =
        test::run_process("/usr/bin/git", {"apply", "-p2", dir.path() + "/preview.diff"}, o);
    ASSERT_EQ(applied.status, 0) << applied.err;
    const test::ProcessResult changed = in("T", {"-n", "-q", "-i", "-sfoo", "-rbar"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    for (const char* name : {"t.txt", "u.txt", "b.so", "c.so", "z.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(dir.read(std::string("P/") + name) == dir.read(std::string("T/") + name));
    }
}

TEST_F(LeftAloneTest, CopiesAreMadeAsDesigned) {
    // With -o, b.so is changed even without --binary.
    const test::ProcessResult r = in("T", {"-n", "-q", "-sfoo", "-rbar", "-oOUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("OUT/b.so"), std::string("bar\0bin\n", 8));
    EXPECT_EQ(dir.read("OUT/l.txt"), "bar\n");  // the link's target, as a copy
}

}  // namespace
}  // namespace tvr
