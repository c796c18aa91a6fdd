// Texts taken as typed (--literal), and the hints for a user coming from other tools: a
// directory named where files are meant, and -t put after the files it was meant for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_test.h"

namespace tvr {
namespace {

// Runs the built program on small files and checks its exit status, its standard error and the
// copies it leaves in the output directory. The fixture makes the directories the runs need, and
// two of the tests walk a table of cases, joining each case's arguments to a common set of
// switches. A run that succeeds is judged by the bytes of its copy, one that fails by its message
// and any hint beside it.
class TypedTextsTest : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        dir.mkdir("IN");
        dir.mkdir("src");
    }
};

TEST_F(TypedTextsTest, LiteralTextsAreTheirOwnBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input, copy;
    };
    // The same input shows both readings of \065: as an escape it is decimal 65, the letter A, so
    // A\065 becomes .\065; under --literal the four bytes themselves match and A. is left. In the
    // PATH case --literal follows the texts, so its place among the switches must not matter.
    const Case cases[] = {
        {"a pasted code fragment", {"--literal", "-swrite('\\n')", "-rput()"}, "x write('\\n') y", "x put() y"},
        {"a backslash in the replacement", {"-sPATH", "-rC:\\temp", "--literal"}, "PATH=1", "C:\\temp=1"},
        {"a span wildcard is two bytes", {"--literal", "-s<\\*>", "-r!"}, "<a> <\\*>", "<a> !"},
        {"the decimal escape is four bytes", {"--literal", "-s\\065", "-r."}, "A\\065", "A."},
        {"without it the escapes hold", {"-s\\065", "-r."}, "A\\065", ".\\065"},
        {"with -c", {"--literal", "-c", "-sA\\B", "-rx"}, "a\\b A\\B", "x x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("IN/F.TXT", c.input);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-n", "-oOUT", "IN/F.TXT"});
        const test::ProcessResult r = run(args);
        // Every case writes the same OUT/F.TXT, so a failed run ends the test here rather than
        // comparing a copy left by an earlier case.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("OUT/F.TXT"), c.copy);
    }
}

TEST_F(TypedTextsTest, LiteralCountsForAnswersAndNotAfterTheEndOfSwitches) {
    // The input holds a backslash with a t first and a real tab second; only the first may match,
    // and the typed replacement must also stay two bytes.
    dir.write("IN/F.TXT", "a\\tb a\tb");
    test::ProcessOptions o;
    o.input = "a\\tb\n\\t\n";  // the search and the replacement, typed
    const test::ProcessResult typed = run({"-n", "--literal", "-oOUT", "IN/F.TXT"}, o);
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(dir.read("OUT/F.TXT"), "\\t a\tb");
    // After "--" it is a file specification like any other.
    const test::ProcessResult after = run({"-n", "-sa", "-rb", "-oOUT2", "--", "--literal"});
    EXPECT_EQ(after.status, 1);
    EXPECT_NE(after.err.find("No files match '--LITERAL'."), std::string::npos) << after.err;
}

TEST_F(TypedTextsTest, HintsWhereTheArgumentsWereMeantOtherwise) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string hint;  // on standard error; empty for none
    };
    const Case cases[] = {
        {"a directory", {"src"}, 1, "tvr: src is a directory: -t 'src/*' walks it\n"},
        {"a directory with its separator", {"src/"}, 1, "tvr: src is a directory: -t 'src/*' walks it\n"},
        {"a directory in a tree", {"-t", "src"}, 1, "tvr: src is a directory: -t 'src/*' walks it\n"},
        {"a name that is nothing", {"nothing"}, 1, ""},
        {"a pattern", {"src/*.md"}, 1, ""},
        {"-t after the last file specification", {"src/*.txt", "-t"}, 0,
         "tvr: -t comes after the last file specification; put it before them\n"},
        {"-t between file specifications", {"src/*.txt", "-t", "src/*.txt"}, 0, ""},
        {"-t first", {"-t", "src/*.txt"}, 0, ""},
    };
    dir.write("src/a.txt", "foo\n");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own output directory, OUT1 onwards, so no run meets the copies of
        // another.
        std::vector<std::string> args = {"-n", "-sfoo", "-rbar", "-oOUT" + std::to_string(++n)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::ProcessResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Looks for the prefix of any hint, so a case with an empty hint fails on whichever one
        // appears.
        const bool hinted = r.err.find("tvr: ") != std::string::npos;
        if (c.hint.empty()) {
            EXPECT_FALSE(hinted) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
        }
        // A hint comes in addition to the usual error, not in place of it.
        if (c.status == 1) {
            EXPECT_NE(r.err.find("[Error Message] No files match"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace tvr
