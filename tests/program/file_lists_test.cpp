// The built program over lists of files that other tools make: --files-from (a path a
// line) and --files0-from (each path ended by a zero byte), from a file or standard input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using namespace std::string_literals;

class FileListsProgram : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        for (const char* d : {"src", "src/a", "src/b", "back\\slash"}) dir.mkdir(d);
        dir.write("src/a/x.c", "foo a\n");
        dir.write("src/b/x.c", "foo b foo\n");
        dir.write("A.TXT", "foo A\n");
        dir.write("B.TXT", "foo B\n");
    }
    // Runs with standard input holding input.
    ProcessResult run_with_input(const std::vector<std::string>& args, const std::string& input) {
        ProcessOptions o;
        o.input = input;
        return run(args, o);
    }
    // The names of the progress lines, in order.
    static std::vector<std::string> searched(const std::string& out) {
        std::vector<std::string> names;
        const std::string mark = "Searching file -->";
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
            at += mark.size();
            std::size_t end = out.find("  ", at);  // the count's column follows two blanks at least
            names.push_back(out.substr(at, end - at));
        }
        return names;
    }
    // Every entry below where (the whole temporary directory when empty) with what it
    // holds, to see that nothing was written.
    std::map<std::string, std::string> snapshot(const std::string& where = ".") const {
        std::map<std::string, std::string> all;
        for (const std::string& name : dir.list(where)) {
            const std::string path = where + "/" + name;
            struct stat st;
            if (lstat((dir.path() + "/" + path).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                all[path] = "(directory)";
                for (auto& [below, bytes] : snapshot(path)) all[below] = bytes;
            } else {
                all[path] = S_ISREG(st.st_mode) ? dir.read(path) : "(other)";
            }
        }
        return all;
    }
    void link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/" + name).c_str()), 0) << name;
    }
};

// Each list gives its files in its order, each copy under its path as listed, made
// plain; the two x.c of src/a and src/b both keep theirs.
TEST_F(FileListsProgram, ListedFilesAreCopiedUnderTheirPaths) {
    dir.write("cr\r", "foo cr\n");
    dir.write("a name with blanks.txt", "foo blanks\n");
    dir.write("back\\slash/x\\y.c", "foo back\n");
    dir.write(".hidden", "foo hidden\n");
    dir.write("..dots", "foo dots\n");
    link("src/a/x.c", "link.c");
    struct Case {
        const char* name;
        std::string option;    // the switch up to its value
        std::string list;      // what the list holds
        bool from_stdin;       // the list is standard input, else the file L
        std::vector<std::string> copies;  // the names of the copies, in the run's order
    };
    const Case cases[] = {
        {"a path a line", "--files-from=", "src/a/x.c\nsrc/b/x.c\n", false, {"src/a/x.c", "src/b/x.c"}},
        {"zero bytes, the last path unended", "--files0-from=", "src/b/x.c\0src/a/x.c"s, false,
         {"src/b/x.c", "src/a/x.c"}},
        {"a carriage return is part of a name", "--files-from=", "cr\r\n", false, {"cr\r"}},
        {"empty entries are skipped", "--files-from=", "\n\nsrc/a/x.c\n\n\nA.TXT", false, {"src/a/x.c", "A.TXT"}},
        {"empty entries of zero bytes", "--files0-from=", "\0\0A.TXT\0\0\0"s, false, {"A.TXT"}},
        {"standard input", "--files-from=", "src/b/x.c\nA.TXT\n", true, {"src/b/x.c", "A.TXT"}},
        {"standard input, zero bytes", "--files0-from=", "A.TXT\0src/a/x.c\0"s, true, {"A.TXT", "src/a/x.c"}},
        {"dot components and repeated slashes", "--files-from=", "./src//a/./x.c\n.//B.TXT\n", false,
         {"src/a/x.c", "B.TXT"}},
        {"blanks and backslashes are bytes of a name", "--files0-from=",
         "a name with blanks.txt\0back\\slash/x\\y.c\0"s, false, {"a name with blanks.txt", "back\\slash/x\\y.c"}},
        {"hidden names and names beginning with dots", "--files-from=", ".hidden\n..dots\n", false,
         {".hidden", "..dots"}},
        {"a link to an ordinary file is followed", "--files-from=", "link.c\n", false, {"link.c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.from_stdin) dir.write("L", c.list);
        const std::vector<std::string> args = {"-n", "-sfoo", "-rbar", "-oOUT", c.option + (c.from_stdin ? "-" : "L")};
        const ProcessResult r = run_with_input(args, c.from_stdin ? c.list : "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(searched(r.out), c.copies);
        const bool one = c.copies.size() == 1;
        EXPECT_NE(r.out.find("There " + std::string(one ? "is " : "are ") + std::to_string(c.copies.size()) + " file" +
                             (one ? "" : "s") + " to search."),
                  std::string::npos)
            << r.out;
        for (const std::string& copy : c.copies) {
            SCOPED_TRACE(copy);
            struct stat st;
            ASSERT_EQ(lstat((dir.path() + "/OUT/" + copy).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            std::string expected = dir.read(copy);
            for (std::size_t at; (at = expected.find("foo")) != std::string::npos;) expected.replace(at, 3, "bar");
            EXPECT_EQ(dir.read("OUT/" + copy), expected);
        }
        std::filesystem::remove_all(dir.path() + "/OUT");
    }
    EXPECT_EQ(dir.read("src/b/x.c"), "foo b foo\n");
}

// The lists' files come after every file specification's, the lists in the order given;
// with a list there is no files prompt.
TEST_F(FileListsProgram, ListsComeAfterTheFileSpecifications) {
    dir.write("L1", "src/b/x.c\n");
    dir.write("L2", "src/a/x.c\0A.TXT\0"s);
    const ProcessResult r =
        run({"-n", "-sfoo", "-rbar", "--files-from=L1", "B.TXT", "--files0-from=L2", "-oOUT", "A.TXT", "--files-from=L1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("There are 6 files to search."), std::string::npos) << r.out;
    EXPECT_EQ(searched(r.out),
              (std::vector<std::string>{"B.TXT", "A.TXT", "src/b/x.c", "src/a/x.c", "A.TXT", "src/b/x.c"}));
    EXPECT_EQ(dir.read("OUT/src/b/x.c"), "bar b bar\n");
    // After "--" the switch is a file specification.
    const ProcessResult ended = run({"-n", "-sfoo", "-rbar", "-oOUT", "--", "--files-from=L1"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "[Error Message] No files match '--FILES-FROM=L1'.\n");
}

// A list that names no ordinary file, a path that would leave the output directory, and
// an input the copies could reach end the run before anything is written.
TEST_F(FileListsProgram, RefusedBeforeAnythingIsWritten) {
    dir.mkdir("OUT");
    dir.mkdir("OUT/sub");
    dir.write("OUT/x.c", "foo in OUT\n");
    dir.write("OUT/sub/y.c", "foo in OUT/sub\n");
    dir.mkdir("d");
    dir.write("d/h.c", "foo hard\n");
    dir.mkdir("OUT/d");
    ASSERT_EQ(::link((dir.path() + "/d/h.c").c_str(), (dir.path() + "/OUT/d/h.c").c_str()), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    link("OUT/sub", "into");
    link("OUT/sub/y.c", "leads-in.c");
    link("none.c", "dangling.c");
    struct Case {
        const char* name;
        std::string list;  // one path a line, in the file L
        std::string err;
        std::string output = "-oOUT";
        bool at_its_turn = false;  // refused when the copy comes to take its name, after its line
    };
    const Case cases[] = {
        {"a missing name, not put in capitals", "src/a/x.c\nnone.c\n", "[Error Message] No files match 'none.c'.\n"},
        {"a directory", "src\n", "[Error Message] No files match 'src'.\n"},
        {"a FIFO", "fifo\n", "[Error Message] No files match 'fifo'.\n"},
        {"a link that leads nowhere", "dangling.c\n", "[Error Message] No files match 'dangling.c'.\n"},
        {"a file as a directory", "A.TXT/x\n",
         "[Error Message] No files match 'A.TXT/x'.\ntvr: A.TXT/x: Not a directory\n"},
        {"no wildcards", "src/*/x.c\n", "[Error Message] No files match 'src/*/x.c'.\n"},
        {"an empty list", "", "[Error Message] No files match 'L'.\n"},
        {"a list of empty lines", "\n\n\n", "[Error Message] No files match 'L'.\n"},
        {"an absolute path", "A.TXT\n" + dir.path() + "/A.TXT\n",
         "[Error Message] Path leaves the output directory: " + dir.path() + "/A.TXT.\n"},
        {"a .. component", "src/../A.TXT\n", "[Error Message] Path leaves the output directory: src/../A.TXT.\n"},
        {"a .. at the start", "../x\n", "[Error Message] Path leaves the output directory: ../x.\n"},
        {"an input in the output directory", "OUT/x.c\n",
         "[Error Message] Output directory must differ from the input directory.\n"},
        {"an input below the output directory", "OUT/sub/y.c\n",
         "[Error Message] Output directory must differ from the input directory.\n"},
        {"the output directory is the input's", "A.TXT\n",
         "[Error Message] Output directory must differ from the input directory.\n", "-o."},
        {"a copy over its own input", "src/a/x.c\n",
         "[Error Message] Output directory must differ from the input directory.\n", "-o."},
        {"a directory part leading into the output directory", "into/y.c\n",
         "[Error Message] Output directory must differ from the input directory.\n"},
        // A copy of a listed sub/y.c would replace the file the link leads to before it is read.
        {"a link leading below the output directory", "leads-in.c\n",
         "[Error Message] Output directory must differ from the input directory.\n"},
        {"a copy that is the input itself (a hard link)", "d/h.c\n",
         "[Error Message] Output file is the input file itself.\n", "-oOUT", true},
    };
    std::map<std::string, std::string> before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("L", c.list);
        // The list is taken before -o, so that no message of the output directory comes first.
        const ProcessResult r = run({"-n", "-sfoo", "-rbar", "--files-from=L", c.output});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(searched(r.out), c.at_its_turn ? std::vector<std::string>{"d/h.c"} : std::vector<std::string>{});
        std::map<std::string, std::string> after = snapshot();
        after.erase("./L");
        EXPECT_EQ(after, before);
        // Refused for the same reasons from a list of zero bytes.
        std::string zeros = c.list;
        for (char& ch : zeros)
            if (ch == '\n') ch = '\0';
        ProcessOptions o;
        o.input = zeros;
        const ProcessResult from_stdin = run({"-n", "-sfoo", "-rbar", "--files0-from=-", c.output}, o);
        EXPECT_EQ(from_stdin.status, 1);
        std::string err = c.err;
        if (c.list.find_first_not_of('\n') == std::string::npos) err = "[Error Message] No files match '-'.\n";
        EXPECT_EQ(from_stdin.err, err);
    }
}

// A list that cannot be read matches nothing and says why.
TEST_F(FileListsProgram, ListsThatCannotBeRead) {
    struct Case {
        std::string option;
        std::string err;
    };
    const Case cases[] = {
        {"--files-from=NOLIST", "[Error Message] No files match 'NOLIST'.\ntvr: NOLIST: No such file or directory\n"},
        {"--files0-from=src", "[Error Message] No files match 'src'.\ntvr: src: Is a directory\n"},
        {"--files-from=", "[Error Message] No files match ''.\ntvr: : No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const ProcessResult r = run({"-n", "-sfoo", "-rbar", c.option, "-oOUT"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(dir.exists("OUT"));
    }
    ProcessOptions o;
    o.input_file = ".";
    const ProcessResult r = run({"-n", "-sfoo", "-rbar", "--files-from=-", "-oOUT"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[Error Message] No files match '-'.\ntvr: standard input: Is a directory\n");
}

// An entry too long to be a path names no file, and is known for one without the rest of
// it: a list without a single terminator ends the run at once, in little memory.
TEST_F(FileListsProgram, EntriesTooLongForAPath) {
    const std::string held(4097, 'n');  // the longest path and one byte more
    dir.write("L", std::string(100000, 'n') + "\nA.TXT\n");
    const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "--files-from=L"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[Error Message] No files match '" + held + "'.\ntvr: " + held + ": File name too long\n");
    ProcessOptions o;
    o.timeout_seconds = 20;
    const ProcessResult endless = run({"-n", "-sfoo", "-rbar", "-oOUT", "--files-from=/dev/zero"}, o);
    EXPECT_FALSE(endless.timed_out);
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err, "[Error Message] No files match '" + std::string(4097, '\0') + "'.\n");
    const char* sanitized = std::getenv("TVR_SANITIZED");
    if (!(sanitized && std::string(sanitized) == "1")) {
        EXPECT_LT(endless.max_rss_kb, 16 * 1024);
    }
    EXPECT_EQ(dir.list("OUT"), std::vector<std::string>{});
}

// A list on standard input leaves no answers there: a prompt meets the end of input,
// and a second list of standard input is empty.
TEST_F(FileListsProgram, StandardInputListLeavesNoAnswers) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-n", "-rbar", "-oOUT", "--files-from=-"},
         "Please specify a SEARCH string...\nsearch for: \n[Error Message] End of input before an answer.\n"},
        {{"-n", "-sfoo", "-rbar", "--files-from=-"},
         "Please specify the OUTPUT directory.\nDirectory: \n[Error Message] End of input before an answer.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "--files-from=-", "--files0-from=-"},
         "[Error Message] No files match '-'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // More lines than the list needs: they are part of it, not answers.
        const ProcessResult r = run_with_input(c.args, "A.TXT\nB.TXT\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(dir.exists("OUT/A.TXT"));
    }
}

// A long list costs one look for each name and memory for the names alone; each copy
// comes out right.
TEST_F(FileListsProgram, HundredThousandNames) {
    constexpr int kDirectories = 4, kPerDirectory = 25000;
    std::string list;
    for (int d = 0; d < kDirectories; ++d) {
        const std::string top = "many" + std::to_string(d);
        dir.mkdir(top);
        for (int i = 0; i < kPerDirectory; ++i) {
            const std::string name = top + "/file-" + std::to_string(i) + ".txt";
            test::TempDir::write_here(name, i % 1000 == 7 ? "foo" : "");
            list += "./" + name + '\0';
        }
    }
    dir.write("L", list);
    ProcessOptions o;
    o.timeout_seconds = 300;
    const ProcessResult r = run({"-n", "-q", "-sfoo", "-rbar", "-oOUT", "--files0-from=L"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.rfind("Total: ")), "Total: 100 replacements in 100 of 100000 files.\n");
    for (int d = 0; d < kDirectories; ++d) {
        const std::string top = "many" + std::to_string(d);
        EXPECT_EQ(dir.list("OUT/" + top).size(), std::size_t(kPerDirectory));
        EXPECT_EQ(dir.read("OUT/" + top + "/file-24007.txt"), "bar");
        EXPECT_EQ(dir.read("OUT/" + top + "/file-24999.txt"), "");
    }
    // The names are held once, beside what any run needs: far below a few times the list.
    const char* sanitized = std::getenv("TVR_SANITIZED");
    if (!(sanitized && std::string(sanitized) == "1")) {
        EXPECT_LT(r.max_rss_kb, long(16 * 1024 + 4 * list.size() / 1024));
    }
}

}  // namespace
}  // namespace tvr
