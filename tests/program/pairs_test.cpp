// The built program with a file of pairs (--pairs-from) and with --keep-case: every way
// of writing takes the pairs (copies, in place, a diff that patch applies, trees, lists,
// -q and its total), and every refusal ends the run before a copy is written.
#include <gtest/gtest.h>

#include <map>

#include "support/process.h"
#include "support/program_test.h"
#include "support/reference_rewriter.h"
#include "support/search_texts.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

class PairsProgram : public test::ProgramTest {
protected:
    // Runs a shell command in the test's directory; its status.
    int shell(const std::string& command) {
        ProcessOptions o;
        o.cwd = dir.path();
        const ProcessResult r = test::run_process("/bin/sh", {"-c", command}, o);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
        return r.status;
    }
    // The files of the tree, written afresh.
    void write_tree() {
        ASSERT_EQ(shell("rm -rf tree OUT applied && mkdir -p tree/sub"), 0);
        for (const auto& [name, bytes] : files) dir.write("tree/" + name, bytes);
    }
    const std::map<std::string, std::string> files = {
        {"a.txt", "getUser(colour) and a b\nno change here\nColour ab ba\n"},
        {"sub/b.txt", "a swap: ab ba aab\r\ncolour_x getUserName\n"},
        {"sub/c.txt", "nothing to see\n"},
        {"last.txt", "ends in a"},
    };
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"getUser", "fetchAccount"}, {"colour", "color"}, {"a", "b"}, {"b", "a"}, {"ab", "<ab>"}};
    const std::string pairs_file = "# renames\ngetUser\tfetchAccount\r\ncolour\tcolor\n\na\tb\nb\ta\nab\t<ab>\n";
};

// Copies, a change in place, a diff, lists and -q, with -c, -w and without: each the
// reference's rewrite of every file.
TEST_F(PairsProgram, EveryOutputTakesThePairs) {
    dir.write("pairs.tsv", pairs_file);
    for (const std::vector<std::string>& switches :
         {std::vector<std::string>{}, std::vector<std::string>{"-c"}, std::vector<std::string>{"-w"}}) {
        const bool fold = !switches.empty() && switches[0] == "-c", words = !switches.empty() && switches[0] == "-w";
        SCOPED_TRACE(fold ? "-c" : words ? "-w" : "plain");
        const RunSettings s = test::settings_for_pairs(pairs, fold, words);
        std::map<std::string, std::string> want;
        std::uint64_t total = 0, changed = 0;
        for (const auto& [name, bytes] : files) {
            const test::ReferenceResult r = test::reference_rewrite(bytes, s);
            want[name] = r.output;
            total += r.replacements;
            changed += r.replacements > 0;
        }
        std::vector<std::string> args = {"-n", "--pairs-from=pairs.tsv"};
        args.insert(args.end(), switches.begin(), switches.end());
        const auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> all = args;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };

        // Copies of a tree.
        write_tree();
        const ProcessResult copies = run(with({"-t", "-oOUT", "tree/*"}));
        ASSERT_EQ(copies.status, 0) << copies.err;
        EXPECT_NE(copies.out.find("Search and replace strings: 5 pairs from 'pairs.tsv'.\n"), std::string::npos)
            << copies.out;
        EXPECT_EQ(copies.out.find("Search  string"), std::string::npos);
        for (const auto& [name, bytes] : want) EXPECT_EQ(dir.read("OUT/" + name), bytes) << name;

        // The diff, applied by patch and checked by git apply, makes the same files.
        write_tree();
        const ProcessResult diff = run(with({"-t", "--diff", "tree/*"}));
        ASSERT_EQ(diff.status, 0) << diff.err;
        EXPECT_EQ(diff.err, "Total: " + std::to_string(total) + " replacements in " + std::to_string(changed) + " of " +
                                std::to_string(files.size()) + " files.\n");
        dir.write("change.diff", diff.out);
        ASSERT_EQ(shell("mkdir applied && cp -R tree applied/ && cd applied && patch -s -p1 < ../change.diff"), 0)
            << diff.out;
        ASSERT_EQ(shell("cd applied && git apply --check -R ../change.diff"), 0);
        for (const auto& [name, bytes] : want) EXPECT_EQ(dir.read("applied/tree/" + name), bytes) << name;

        // In place, then -q over the result: nothing is left to change but what the
        // pairs change again.
        write_tree();
        const ProcessResult in_place = run(with({"-t", "-i", "-q", "tree/*"}));
        ASSERT_EQ(in_place.status, 0) << in_place.err;
        for (const auto& [name, bytes] : want) EXPECT_EQ(dir.read("tree/" + name), bytes) << name;
        EXPECT_NE(in_place.out.find("Total: " + std::to_string(total) + " replacements in " +
                                    std::to_string(changed) + " of " + std::to_string(files.size()) + " files.\n"),
                  std::string::npos)
            << in_place.out;

        // A list of files, with -q: the lines of the files that change, then the total.
        write_tree();
        dir.write("list", "tree/a.txt\ntree/sub/c.txt\n");
        const ProcessResult listed = run(with({"-q", "--files-from=list", "-oOUT"}));
        ASSERT_EQ(listed.status, 0) << listed.err;
        const test::ReferenceResult a = test::reference_rewrite(files.at("a.txt"), s);
        EXPECT_EQ(dir.read("OUT/tree/a.txt"), want.at("a.txt"));
        EXPECT_EQ(dir.read("OUT/tree/sub/c.txt"), want.at("sub/c.txt"));
        EXPECT_NE(listed.out.find("Searching file -->tree/a.txt"), std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.find("tree/sub/c.txt"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("Total: " + std::to_string(a.replacements) + " replacements in 1 of 2 files.\n"),
                  std::string::npos)
            << listed.out;
    }
}

// A file of pairs from standard input: named so in the summary, and standard input is
// then used up for the prompts.
TEST_F(PairsProgram, PairsFromStandardInput) {
    dir.write("a.txt", "one two\n");
    ProcessOptions o;
    o.input = "one\t1\ntwo\t2\n";
    const ProcessResult r = run({"-n", "--pairs-from=-", "-oOUT", "a.txt"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Search and replace strings: 2 pairs from standard input.\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("OUT/a.txt"), "1 2\n");
    // No output directory given: its prompt finds standard input at its end.
    const ProcessResult asked = run({"-n", "--pairs-from=-", "a.txt"}, o);
    EXPECT_EQ(asked.status, 1);
    EXPECT_NE(asked.err.find("[Error Message] End of input before an answer.\n"), std::string::npos) << asked.err;
}

// Each refusal, exactly, with its status; no copy is written. The refusals of the
// switches come before any switch takes effect, those of the file's lines once the file
// is read (after -o has made its directory, as it does where it stands).
TEST_F(PairsProgram, Refusals) {
    dir.write("a.txt", "foo\n");
    dir.write("good.tsv", "foo\tbar\n");
    struct Case {
        const char* name;
        std::string pairs;  // what p.tsv holds
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {"no tab", "foo\tbar\nfoo bar\n", {"--pairs-from=p.tsv"}, "", "[Error Message] Line 2 of p.tsv holds no tab.\n"},
        {"a span wildcard", "# x\na\\*b\tc\n", {"--pairs-from=p.tsv"}, "",
         "[Error Message] Line 2 of p.tsv: a pair takes no span wildcard.\n"},
        {"an empty search text", "\tbar\n", {"--pairs-from=p.tsv"}, "",
         "[Error Message] Line 1 of p.tsv: the search text is empty.\n"},
        {"a repeat", "foo\ta\nbar\tb\nfoo\tc\n", {"--pairs-from=p.tsv"}, "",
         "[Error Message] Line 3 of p.tsv repeats the search text of line 1.\n"},
        {"a repeat once folded", "foo\ta\nFOO\tc\n", {"-c", "--pairs-from=p.tsv"}, "",
         "[Error Message] Line 2 of p.tsv repeats the search text of line 1.\n"},
        {"-c after the file still folds", "foo\ta\nFOO\tc\n", {"--pairs-from=p.tsv", "-c"}, "",
         "[Error Message] Line 2 of p.tsv repeats the search text of line 1.\n"},
        {"no pairs", "# nothing\n\n", {"--pairs-from=p.tsv"}, "", "[Error Message] No pairs in p.tsv.\n"},
        {"an unreadable file", "", {"--pairs-from=missing.tsv"}, "",
         "[Error Message] Cannot read the pairs in missing.tsv.\ntvr: missing.tsv: No such file or directory\n"},
        {"a directory", "", {"--pairs-from=."}, "",
         "[Error Message] Cannot read the pairs in ..\ntvr: .: Is a directory\n"},
        {"no pairs on standard input", "", {"--pairs-from=-"}, "", "[Error Message] No pairs in standard input.\n"},
        {"with -s", "", {"-sfoo", "--pairs-from=good.tsv"}, "",
         "[Error Message] --pairs-from replaces -s and -r; leave them out.\n"},
        {"with -r", "", {"--pairs-from=good.tsv", "-rx"}, "",
         "[Error Message] --pairs-from replaces -s and -r; leave them out.\n"},
        {"twice", "", {"--pairs-from=good.tsv", "--pairs-from=good.tsv"}, "",
         "[Error Message] --pairs-from takes one file of pairs.\n"},
        {"standard input for the pairs and a list", "", {"--pairs-from=-", "--files-from=-"}, "",
         "[Error Message] Standard input cannot hold both the pairs and a list.\n"},
        {"--keep-case with -c", "", {"--keep-case", "-sfoo", "-rbar", "-c"}, "",
         "[Error Message] --keep-case finds each spelling itself; leave out -c.\n"},
        {"--keep-case with a span", "", {"-s<\\*>", "-rbar", "--keep-case"}, "",
         "[Error Message] --keep-case takes no span wildcard.\n"},
        {"--keep-case with a span typed", "", {"--keep-case", "-rbar"}, "<\\*>\n",
         "Please specify a SEARCH string...\nsearch for: [Error Message] --keep-case takes no span wildcard.\n"},
        {"--keep-case and two pairs that spell alike", "getUser\tfetch\nget_user\tload\n",
         {"--keep-case", "--pairs-from=p.tsv"}, "",
         "[Error Message] Line 2 of p.tsv repeats the search text of line 1.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell("rm -rf OUT && mkdir OUT"), 0);
        dir.write("p.tsv", c.pairs);
        std::vector<std::string> args = {"-n", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-oOUT", "a.txt"});
        ProcessOptions o;
        o.input = c.input;
        const ProcessResult r = run(args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.list("OUT"), std::vector<std::string>{});
    }
}

// --keep-case: one name in all its spellings, in copies and in a diff, as whole words
// too; its message comes where it stands.
TEST_F(PairsProgram, KeepCase) {
    dir.write("a.txt", "getUser get_user GET_USER GetUser get-user getuser gEtUsEr getUsers\nColour colour\n");
    const ProcessResult r = run({"-n", "-w", "--keep-case", "-sgetUser", "-rfetchAccount", "-oOUT", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Whole word matching turned on.\nEvery spelling of the search string turned on.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Search  string is 'getUser'.\nReplace string is 'fetchAccount'.\n"), std::string::npos);
    EXPECT_EQ(dir.read("OUT/a.txt"),
              "fetchAccount fetch_account FETCH_ACCOUNT FetchAccount fetch-account fetchaccount gEtUsEr getUsers\n"
              "Colour colour\n");
    // With a file of pairs: every pair in all its spellings.
    dir.write("p.tsv", "colour\tcolor\nget_user\tload_user\n");
    const ProcessResult diff = run({"-n", "--diff", "--pairs-from=p.tsv", "--keep-case", "a.txt"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    EXPECT_EQ(diff.out.substr(0, 24), "--- a/a.txt\n+++ b/a.txt\n");
    EXPECT_NE(diff.out.find("\n+loadUser load_user LOAD_USER LoadUser load-user loaduser gEtUsEr loadUsers\n"),
              std::string::npos)
        << diff.out;
    EXPECT_NE(diff.out.find("\n+Color color\n"), std::string::npos) << diff.out;
}

}  // namespace
}  // namespace tvr
