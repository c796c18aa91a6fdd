// Seeing a change before it is made: --diff writes it as a patch and nothing else, and
// patch then makes exactly the copies a run would write; -q writes only the files that
// change and a total.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>

#include "support/diff_reference.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

class PreviewTest : public test::ProgramTest {
protected:
    // Runs a shell command in the test's directory; its status.
    int shell(const std::string& command) {
        ProcessOptions o;
        o.cwd = dir.path();
        const ProcessResult r = test::run_process("/bin/sh", {"-c", command}, o);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
        return r.status;
    }
};

std::string lines(int from, int to, const std::string& end = "\n") {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + end;
    return text;
}

// Whatever the texts and the files, the diff applied with patch to a copy of the tree
// gives exactly the copies that -oOUT writes, but for the files the diff names in one
// line (binary, taken as text with --binary, or with hunks too long to hold), which it
// leaves as they were.
TEST_F(PreviewTest, PatchMakesWhatTheCopiesHold) {
    const std::string near_block = std::string((1 << 20) - 2, 'x') + "foo\nfoo" + std::string(5000, 'y') + "\n";
    const std::map<std::string, std::string> files = {
        {"a.txt", "foo bar\n" + lines(1, 20) + "a foo line\nfood for FOO\n"},
        {"crlf.txt", "one foo\r\ntwo\r\n" + lines(1, 9, "\r\n") + "foo\r\n"},
        {"no-final-newline.txt", lines(1, 4) + "the last foo"},
        {"empty.txt", ""},
        {"binary.dat", std::string("\x7f" "ELF\0\0foo", 9) + "foo"},
        {"sub/deeper/b.txt", "<foo\nspan>\nfoo <x> foo\n<never closed foo\n"},
        {"sub/edge.txt", near_block},
        {"sub/words.txt", "foo_bar foo2 foo foo.\nfoo\n"},
    };
    struct Case {
        const char* name;
        std::vector<std::string> switches;
    };
    const Case cases[] = {
        {"plain", {"-sfoo", "-rbar"}},
        {"case-insensitive", {"-c", "-sfoo", "-rBaR"}},
        {"whole words", {"-w", "-sfoo", "-rX"}},
        {"a span over lines", {"-s<\\*>", "-r[]"}},
        {"line ends added", {"-sfoo", "-rf\\010o\\010o"}},
        {"line ends taken away", {"-s\\010", "-r|"}},
        {"deleting", {"-sfoo", "-rX", "-r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell("rm -rf tree OUT applied && mkdir -p tree/sub/deeper"), 0);
        for (const auto& [name, bytes] : files) dir.write("tree/" + name, bytes);
        std::vector<std::string> args = {"-n", "-t"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        std::vector<std::string> diff_args = args, copy_args = args;
        diff_args.insert(diff_args.end(), {"--diff", "--binary", "tree/*"});
        copy_args.insert(copy_args.end(), {"-oOUT", "tree/*"});
        const ProcessResult diff = run(diff_args);
        ASSERT_EQ(diff.status, 0) << diff.err;
        EXPECT_EQ(diff.err.substr(0, 7), "Total: ") << diff.err;
        const ProcessResult copy = run(copy_args);
        ASSERT_EQ(copy.status, 0) << copy.err;
        dir.write("change.diff", diff.out);
        ASSERT_EQ(shell("mkdir applied && cp -R tree applied/ && cd applied && patch -s -p1 < ../change.diff"), 0)
            << diff.out.substr(0, 3000);
        ASSERT_EQ(shell("cd applied && git apply --check -R ../change.diff"), 0);
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(name);
            const bool named_whole = diff.out.find(" a/tree/" + name + " and b/tree/" + name + " differ\n") !=
                                     std::string::npos;
            EXPECT_EQ(dir.read("applied/tree/" + name), named_whole ? bytes : dir.read("OUT/" + name));
        }
        // The binary file, where it changes, is named in one line, as diff names it.
        const bool binary_changes = dir.read("OUT/binary.dat") != files.at("binary.dat");
        EXPECT_EQ(diff.out.find("Binary files a/tree/binary.dat and b/tree/binary.dat differ\n") != std::string::npos,
                  binary_changes);
    }
}

// Hunks as diff -u makes them, whichever way the run shows a file's diff (kept while it
// waits for its turn, or made again as it is shown): for random files and changes, each
// file's part of the diff is its two name lines and the hunks diff -u finds between the
// input and the copy that -o writes; the whole diff applied with patch and with git
// apply makes the copies.
TEST_F(PreviewTest, HunksAsDiffUMakesThem) {
    std::mt19937 rng(24);
    for (int trial = 0; trial < 12; ++trial) {
        const test::LineChange& change = test::kLineChanges[rng() % std::size(test::kLineChanges)];
        SCOPED_TRACE(testing::Message() << "trial " << trial << " search " << change.search << " replace "
                                        << change.replace);
        ASSERT_EQ(shell("rm -rf d OUT patch git && mkdir d"), 0);
        std::vector<std::string> names;
        for (int i = 0; i < 12; ++i) {
            names.push_back("f" + std::to_string(10 + i) + ".txt");
            // The last file's diff is too large to keep while it waits.
            dir.write("d/" + names.back(), test::tagged_lines(rng, i == 11 ? 40000 : 30));
        }
        std::vector<std::string> args = {"-n", std::string("-s") + change.search};
        // An empty replacement is asked for unless one was given before it.
        if (std::string(change.replace) == "\\000") args.push_back("-rX");
        args.push_back(std::string("-r") + change.replace);
        if (change.fold) args.push_back("-c");
        std::vector<std::string> diff_args = args, copy_args = args;
        diff_args.insert(diff_args.end(), {"--diff", "d/*.txt"});
        copy_args.insert(copy_args.end(), {"-oOUT", "d/*.txt"});
        const ProcessResult diff = run(diff_args);
        ASSERT_EQ(diff.status, 0) << diff.err;
        ASSERT_EQ(run(copy_args).status, 0);
        std::string want;
        for (const std::string& name : names) {
            const std::string input = dir.read("d/" + name), copy = dir.read("OUT/" + name);
            if (copy != input)
                want += "--- a/d/" + name + "\n+++ b/d/" + name + "\n" + test::diff_u_hunks(input, copy);
        }
        ASSERT_EQ(diff.out, want);
        dir.write("change.diff", diff.out);
        ASSERT_EQ(shell("for t in patch git; do mkdir $t && cp -R d $t/; done"), 0);
        ASSERT_EQ(shell("cd patch && patch -s -p1 < ../change.diff"), 0);
        ASSERT_EQ(shell("cd git && GIT_CEILING_DIRECTORIES=\"$(dirname \"$PWD\")\" git apply ../change.diff"), 0);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(dir.read("patch/d/" + name), dir.read("OUT/" + name));
            EXPECT_EQ(dir.read("git/d/" + name), dir.read("OUT/" + name));
        }
    }
}

// Every name reaches patch -p1 and git apply whole: in double quotes with C escapes, as
// git quotes it, where a tool would misread it (a control byte, a double quote, a
// backslash, a byte of no valid UTF-8 character, a space at the end); a tab behind an
// unquoted name with a space, where patch ends the name; valid UTF-8 as it is. Applied
// to copies of the tree, each tool makes what -o copies and what -i makes in place.
TEST_F(PreviewTest, NamesThatPatchAndGitApplyRead) {
    struct Name {
        const char* why;
        std::string name;   // below tree/
        std::string named;  // what follows "--- " in the diff
    };
    const Name names[] = {
        {"plain", "plain.txt", "a/tree/plain.txt"},
        {"a space", "x y.txt", "a/tree/x y.txt\t"},
        {"two spaces", "x  y.txt", "a/tree/x  y.txt\t"},
        {"a space in front", " lead.txt", "a/tree/ lead.txt\t"},
        {"a space at the end", "trail.txt ", "\"a/tree/trail.txt \""},
        {"a directory with a space", "sub dir/f.txt", "a/tree/sub dir/f.txt\t"},
        {"a tab", "t\tab.txt", "\"a/tree/t\\tab.txt\""},
        {"a line feed", "n\nl.txt", "\"a/tree/n\\nl.txt\""},
        {"a line feed and what looks like a diff line", "x\n@@ -1 +1 @@", "\"a/tree/x\\n@@ -1 +1 @@\""},
        {"a carriage return", "c\rr.txt", "\"a/tree/c\\rr.txt\""},
        {"a double quote", "q\"q.txt", "\"a/tree/q\\\"q.txt\""},
        {"a backslash", "b\\s.txt", "\"a/tree/b\\\\s.txt\""},
        {"an escape byte", "e\x1b.txt", "\"a/tree/e\\033.txt\""},
        {"DEL", "d\x7f.txt", "\"a/tree/d\\177.txt\""},
        {"UTF-8", "r\xc3\xa9sum\xc3\xa9.txt", "a/tree/r\xc3\xa9sum\xc3\xa9.txt"},
        {"UTF-8 and a space", "caf\xc3\xa9 au lait.txt", "a/tree/caf\xc3\xa9 au lait.txt\t"},
        {"a C1 control in UTF-8", "\xc2\x85.txt", "\"a/tree/\\302\\205.txt\""},
        {"a byte 0xFF", "\xff.txt", "\"a/tree/\\377.txt\""},
        {"a UTF-8 character cut short", "\xc3.txt", "\"a/tree/\\303.txt\""},
        {"an overlong form", "\xc0\xaf.txt", "\"a/tree/\\300\\257.txt\""},
        {"a dash in front", "-dash.txt", "a/tree/-dash.txt"},
    };
    ASSERT_EQ(shell("mkdir -p 'tree/sub dir'"), 0);
    for (const Name& n : names) dir.write("tree/" + n.name, "one foo\ntwo\n");
    const std::vector<std::string> texts = {"-n", "-t", "-sfoo", "-rbar"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), texts.begin(), texts.end());
        return more;
    };
    const ProcessResult diff = run(with({"--diff", "tree/*"}));
    ASSERT_EQ(diff.status, 0) << diff.err;
    ASSERT_EQ(run(with({"-oOUT", "tree/*"})).status, 0);
    dir.write("change.diff", diff.out);
    ASSERT_EQ(shell("for t in patch git in-place; do mkdir $t && cp -R tree $t/; done"), 0);
    ASSERT_EQ(shell("cd patch && patch -s -p1 < ../change.diff"), 0) << diff.out;
    ASSERT_EQ(shell("cd git && GIT_CEILING_DIRECTORIES=\"$(dirname \"$PWD\")\" git apply ../change.diff"), 0)
        << diff.out;
    ASSERT_EQ(run(with({"-i", "in-place/tree/*"})).status, 0);
    for (const Name& n : names) {
        SCOPED_TRACE(n.why);
        std::string plus = n.named;
        plus.replace(plus.find("a/tree/"), 1, "b");
        const std::string header = "\n--- " + n.named + "\n+++ " + plus + "\n@@ -1,2 +1,2 @@\n";
        EXPECT_NE(("\n" + diff.out).find(header), std::string::npos) << diff.out;
        const std::string copy = dir.read("OUT/" + n.name);
        EXPECT_EQ(copy, "one bar\ntwo\n");
        EXPECT_EQ(dir.read("patch/tree/" + n.name), copy);
        EXPECT_EQ(dir.read("git/tree/" + n.name), copy);
        EXPECT_EQ(dir.read("in-place/tree/" + n.name), copy);
    }
    // Nothing else was made or changed: no file under a name cut short.
    for (const std::string t : {"patch", "git", "in-place"}) {
        EXPECT_EQ(dir.list(t + "/tree"), dir.list("tree")) << t;
    }
}

// What --diff is: standard output the diff's alone, no copy, no output directory (one
// given is refused before any switch takes effect), taken wherever it stands before --.
TEST_F(PreviewTest, TheDiffSwitch) {
    dir.write("a.txt", "x foo\n");
    dir.write("--diff", "foo\n");
    const std::string a_diff = "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x foo\n+x bar\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"at the end", {"-n", "-sfoo", "-rbar", "a.txt", "--diff"}, "", 0, a_diff,
         "Total: 1 replacement in 1 of 1 file.\n"},
        {"first, with -q", {"--diff", "-q", "-n", "-sfoo", "-rbar", "a.txt"}, "", 0, a_diff,
         "Total: 1 replacement in 1 of 1 file.\n"},
        {"the texts asked for", {"--diff", "-n", "a.txt"}, "foo\nbar\n", 0, a_diff,
         "Please specify a SEARCH string...\nsearch for: Please specify a REPLACE string....\nreplace with: "
         "Total: 1 replacement in 1 of 1 file.\n"},
        {"with an output directory", {"-n", "-sfoo", "-rbar", "-oOUT", "--diff", "a.txt"}, "", 1, "",
         "[Error Message] --diff writes no copies; leave out -o.\n"},
        {"after the end of the switches", {"-n", "-sfoo", "-rbar", "-oOUT", "--", "--diff"}, "", 0,
         "Will not pause after completion... (Batch Mode).\nOutput directory does not exist...\nCreating 'OUT'\n"
         "Search  string is 'foo'.\nReplace string is 'bar'.\nThere is 1 file to search.\n\n"
         "Searching file -->--diff             1 replacement\n",
         ""},
        {"no change at all", {"--diff", "-n", "-sfoo", "-rfoo", "a.txt"}, "", 0, "",
         "Total: 1 replacement in 1 of 1 file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell("rm -rf OUT"), 0);
        ProcessOptions o;
        o.input = c.input;
        const ProcessResult r = run(c.args, o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("a.txt"), "x foo\n");
        EXPECT_EQ(dir.exists("OUT"), std::string(c.name) == "after the end of the switches");
    }
}

// With -q, line mode writes only the progress lines of the files that change, then the
// total line; -Q and -q with anything after its letter are -q too. A run that fails
// ends with its box and reason, and no total.
TEST_F(PreviewTest, AQuietLogAndItsTotal) {
    dir.write("A.TXT", "foo foo\n");
    dir.write("B.TXT", "nothing\n");
    dir.write("C.TXT", "one foo\n");
    const std::string quiet =
        "Searching file -->A.TXT              2 replacements\n"
        "Searching file -->C.TXT              1 replacement\n"
        "Total: 3 replacements in 2 of 3 files.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-q", "-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, quiet},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT", "-Q"}, quiet},
        {{"-n", "-qxyz", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, quiet},
        {{"-q", "-n", "-sfoo", "-rbar", "-oOUT", "B.TXT"}, "Total: 0 replacements in 0 of 1 file.\n"},
        {{"-q", "-n", "-sone", "-rbar", "-oOUT", "C.TXT"}, "Searching file -->C.TXT              1 replacement\n"
                                                             "Total: 1 replacement in 1 of 1 file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar bar\n");
    // A failure: no total.
    const ProcessResult failed = run({"-q", "-n", "-sfoo", "-rbar", "-oOUT/none/x", "*.TXT"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.find("Total"), std::string::npos);
    // The designed line mode has none either.
    const ProcessResult designed = run({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"});
    EXPECT_EQ(designed.out.find("Total"), std::string::npos);
}

// A diff's memory stays bounded whatever the file: a large file with changes all along
// it is shown hunk by hunk; one whose one hunk is too long to hold is named in a line.
TEST_F(PreviewTest, LargeDiffsInBoundedMemory) {
    std::string many, dense;
    for (int i = 0; i < 400000; ++i) many += i % 10 == 0 ? "a foo line\n" : "some other text here\n";
    for (int i = 0; i < 600000; ++i) dense += "foo foo foo\n";
    dir.write("many.txt", many);
    dir.write("dense.txt", dense);
    const ProcessResult r = run({"--diff", "-n", "-sfoo", "-rbar", "many.txt", "dense.txt"}, [] {
        ProcessOptions o;
        o.timeout_seconds = 300;
        return o;
    }());
    ASSERT_EQ(r.status, 0) << r.err;
    if (!test::sanitized_build()) {
        EXPECT_LT(r.max_rss_kb, 64 * 1024);
    }
    EXPECT_NE(r.out.find("Files a/dense.txt and b/dense.txt differ\n"), std::string::npos);
    dir.write("change.diff", r.out);
    ASSERT_EQ(shell("cp many.txt copy.txt && patch -s copy.txt < change.diff"), 0);
    std::string want = many;
    for (std::size_t at = want.find("foo"); at != std::string::npos; at = want.find("foo", at)) want.replace(at, 3, "bar");
    EXPECT_TRUE(dir.read("copy.txt") == want);
}

}  // namespace
}  // namespace tvr
