// The built program over files a user other than root meets: read-only copies from an
// earlier run, files and directories it may not read, limits on open files and file
// sizes, links into the output directory, and the reason line each failure adds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_process;

class FilesProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
    }
    ProcessResult run(const std::vector<std::string>& args, ProcessOptions o = {}) {
        o.cwd = dir.path();
        return run_process(program, args, o);
    }
    // Runs as a user whom permission bits bind (nobody, when the test runs as root).
    ProcessResult run_as_user(const std::vector<std::string>& args, ProcessOptions o = {}) {
        o.as_other_user = true;
        return run(args, o);
    }
    bool can_run_as_user() const { return test::other_user_can_work_in(dir.path()); }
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
    std::string program;
    test::TempDir dir;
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

}  // namespace
}  // namespace tvr
