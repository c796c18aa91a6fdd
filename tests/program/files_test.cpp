// The built program over files a user other than root meets: read-only copies from an
// earlier run, files and directories it may not read, limits on open files and file
// sizes, links into the output directory, and the reason line each failure adds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <unistd.h>

#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_process;

class FilesProgram : public test::ProgramTest {
protected:
    // Runs as a user whom permission bits bind (nobody, when the test runs as root).
    ProcessResult run_as_user(const std::vector<std::string>& args, ProcessOptions o = {}) {
        o.as_other_user = true;
        return run(args, o);
    }
    bool can_run_as_user() const { return test::other_user_can_work_in(dir.path(), program); }
    // A file of the user's own, when the test runs as root.
    void write_own(const std::string& name, const std::string& bytes, mode_t mode) const {
        dir.write(name, bytes, mode);
        if (geteuid() == 0) {
            EXPECT_EQ(chown((dir.path() + "/" + name).c_str(), test::kOtherUser, test::kOtherUser), 0);
        }
    }
    mode_t mode_of(const std::string& name) const {
        struct stat st;
        return stat((dir.path() + "/" + name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(FilesProgram, ReadOnlyCopiesOfAnEarlierRunAreReplaced) {
    if (!can_run_as_user()) GTEST_SKIP() << "cannot run the program as a user other than root here";
    write_own("A.TXT", "foo one", 0444);
    write_own("B.TXT", "foo two", 0400);
    const ProcessResult first = run_as_user({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(mode_of("OUT/A.TXT"), 0444u);
    EXPECT_EQ(mode_of("OUT/B.TXT"), 0400u);
    const ProcessResult second = run_as_user({"-n", "-sfoo", "-rbaz", "-oOUT", "*.TXT"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(dir.read("OUT/A.TXT"), "baz one");
    EXPECT_EQ(dir.read("OUT/B.TXT"), "baz two");
    EXPECT_EQ(mode_of("OUT/A.TXT"), 0444u);
    EXPECT_EQ(dir.list("OUT"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // A directory of the name is still not replaced.
    ASSERT_EQ(unlink((dir.path() + "/OUT/A.TXT").c_str()), 0);
    dir.mkdir("OUT/A.TXT");
    const ProcessResult taken = run_as_user({"-sfoo", "-rbar", "-oOUT", "A.TXT"});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err.substr(0, 43), "[Error Message] error opening output file.\n");
}

TEST_F(FilesProgram, InputLinkedIntoTheOutputDirectoryIsRefused) {
    dir.mkdir("in");
    dir.mkdir("OUT");
    dir.write("OUT/a.txt", "ORIGINAL foo\n");
    dir.write("in/a.txt", "new foo\n");
    ASSERT_EQ(symlink("../OUT/a.txt", (dir.path() + "/in/x.txt").c_str()), 0);
    const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "in/*.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[Error Message] Output directory must differ from the input directory.\n");
    EXPECT_EQ(r.out.find("Searching"), std::string::npos);
    EXPECT_EQ(dir.list("OUT"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dir.read("OUT/a.txt"), "ORIGINAL foo\n");
}

// Every failure the system caused keeps its designed message and adds the reason, naming
// the file or directory as the user knows it.
TEST_F(FilesProgram, TheReasonForAFailure) {
    const bool other_user = can_run_as_user();
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "foo-line\n";
    write_own("A.TXT", "foo\n", 0644);
    write_own("BIG.TXT", big, 0644);
    write_own("NOREAD.TXT", "foo\n", 0);
    for (const char* d : {"SECRET", "RO", "ROOUT", "TREE", "TREE/SUB"}) {
        dir.mkdir(d);
        if (geteuid() == 0) {
            ASSERT_EQ(chown((dir.path() + "/" + d).c_str(), test::kOtherUser, test::kOtherUser), 0);
        }
    }
    write_own("SECRET/C.TXT", "foo\n", 0644);
    write_own("TREE/SUB/NOREAD.TXT", "foo\n", 0);
    chmod((dir.path() + "/SECRET").c_str(), 0);
    chmod((dir.path() + "/RO").c_str(), 0555);
    chmod((dir.path() + "/ROOUT").c_str(), 0555);
    struct Case {
        const char* name;
        bool as_user;  // needs permission bits that bind
        std::vector<std::string> args;
        int file_size_limit;
        std::string err;
    };
    const Case cases[] = {
        {"a file size limit", false, {"-oOUT", "A.TXT", "BIG.TXT"}, 200,
         "[Error Message] error writing output file.\ntvr: OUT/BIG.TXT: File too large\n"},
        {"a directory part that is a file", false, {"-oOUT", "A.TXT/*.TXT"}, -1,
         "[Error Message] No files match 'A.TXT/*.TXT'.\ntvr: A.TXT: Not a directory\n"},
        {"an input the user may not read", true, {"-oOUT2", "NOREAD.TXT"}, -1,
         "[Error Message] error opening input file.\ntvr: NOREAD.TXT: Permission denied\n"},
        {"a directory the user may not read", true, {"-oOUT2", "A.TXT", "SECRET\\*.TXT"}, -1,
         "[Error Message] No files match 'SECRET\\*.TXT'.\ntvr: SECRET: Permission denied\n"},
        {"a name in a directory the user may not read", true, {"-oOUT2", "SECRET/C.TXT"}, -1,
         "[Error Message] No files match 'SECRET/C.TXT'.\ntvr: SECRET/C.TXT: Permission denied\n"},
        {"an input in a tree the user may not read", true, {"-oOUT3", "-t", "TREE/*.TXT"}, -1,
         "[Error Message] error opening input file.\ntvr: TREE/SUB/NOREAD.TXT: Permission denied\n"},
        {"an output directory the user may not write", true, {"-oROOUT", "A.TXT"}, -1,
         "[Error Message] error opening output file.\ntvr: ROOUT/A.TXT: Permission denied\n"},
        {"an output directory the user may not make", true, {"-oRO/NEW", "A.TXT"}, -1,
         "[Error Message] Error creating output directory!!! Exiting....\ntvr: RO/NEW: Permission denied\n"},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.as_user && !other_user) {
            skipped.push_back(c.name);
            continue;
        }
        ProcessOptions o;
        o.as_other_user = c.as_user;
        o.file_size_limit_blocks = c.file_size_limit;
        std::vector<std::string> args = {"-n", "-sfoo", "-rbar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run(args, o);
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    chmod((dir.path() + "/SECRET").c_str(), 0755);
    if (!skipped.empty())
        GTEST_SKIP() << "skipped " << testing::PrintToString(skipped)
                     << ": they need a user other than root, and this test cannot run as one here";
}

// The input is opened first, then the copy: one file descriptor fewer fails the one or
// the other (the output directory holds one, the standard streams three).
TEST_F(FilesProgram, TooManyOpenFiles) {
    // The sanitizers' runtime opens files of its own while the program runs, so under a
    // limit of a few open files it fails before the program does.
    if (test::sanitized_build()) GTEST_SKIP() << "a limit on open files binds the sanitizers too";
    dir.write("A.TXT", "foo\n");
    struct Case {
        int limit;
        std::string err;
    };
    const Case cases[] = {
        {4, "[Error Message] error opening input file.\ntvr: A.TXT: Too many open files\n"},
        {5, "[Error Message] error opening output file.\ntvr: OUT/A.TXT: Too many open files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        ProcessOptions o;
        o.open_files_limit = c.limit;
        const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "A.TXT"}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(dir.exists("OUT/A.TXT"));
    }
    ProcessOptions enough;
    enough.open_files_limit = 6;
    EXPECT_EQ(run({"-n", "-sfoo", "-rbar", "-oOUT", "A.TXT"}, enough).status, 0);
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar\n");
}

}  // namespace
}  // namespace tvr
