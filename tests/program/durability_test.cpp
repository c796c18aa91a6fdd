// A copy that replaces a file is on the disk before it takes the name: after the file
// system stops dead (as at a power loss), every name holds the earlier file or the
// complete new copy, never an empty or partial one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, __u32)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2  // stop at once: the journal is not written out
#endif

namespace tvr {
namespace {

using test::ProcessResult;
using test::run_process;

// A shell command's exit status.
int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string shell_word(const std::string& path) { return "'" + path + "'"; }

std::string copy_text(int i, const std::string& word) {
    return "copy " + std::to_string(i) + " " + word + "\n" + std::string(6000 + 37 * std::size_t(i), char('a' + i % 26));
}

class DurabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
        if (geteuid() != 0) GTEST_SKIP() << "mounting a file system image needs root";
        if (shell("command -v mkfs.ext4") != 0) GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
        image = dir.path() + "/disk.img";
        mnt = dir.path() + "/mnt";
        dir.mkdir("mnt");
        if (shell("truncate -s 64M " + shell_word(image) + " && mkfs.ext4 -q -F " + shell_word(image)) != 0)
            GTEST_SKIP() << "cannot make an ext4 image";
        if (!mount_image()) GTEST_SKIP() << "loop devices cannot be used here";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) shell("umount " + shell_word(mnt));
    }
    // Delayed allocation without the file system's own flush on rename, and the journal
    // committed every second: what a copy not synced before its rename loses.
    bool mount_image() const {
        return shell("mount -o loop,noauto_da_alloc,commit=1 " + shell_word(image) + " " + shell_word(mnt)) == 0;
    }
    // Stops the file system at once, as a power loss would, without writing out its
    // journal, then mounts it again; false where it cannot be stopped.
    bool stop_dead_and_mount_again() {
        const int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(fd, 0);
        __u32 flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
        const int down = ioctl(fd, EXT4_IOC_SHUTDOWN, &flags);
        close(fd);
        if (down != 0) return false;
        EXPECT_EQ(shell("umount " + shell_word(mnt)), 0);
        mounted = false;
        mounted = mount_image();
        EXPECT_TRUE(mounted);
        return true;
    }
    // Checks that each of the 200 files in where holds its old or its new text whole; how
    // many hold the new.
    int old_or_new(const std::string& where) const {
        int replaced = 0;
        for (int i = 0; i < 200; ++i) {
            SCOPED_TRACE(i);
            const std::string text = dir.read(where + "/F" + std::to_string(i) + ".TXT");
            const bool old = text == copy_text(i, "old"), now = text == copy_text(i, "new");
            EXPECT_TRUE(old || now) << "holds " << text.size() << " bytes";
            replaced += now;
        }
        return replaced;
    }
    ProcessResult run(const std::vector<std::string>& args) {
        test::ProcessOptions o;
        o.cwd = dir.path();
        o.timeout_seconds = 120;
        return run_process(program, args, o);
    }
    std::string program;
    test::TempDir dir;
    std::string image, mnt;
    bool mounted = false;
};

TEST_F(DurabilityTest, ReplacedCopiesSurviveASuddenStop) {
    dir.mkdir("IN");
    for (int i = 0; i < 200; ++i) dir.write("IN/F" + std::to_string(i) + ".TXT", copy_text(i, "foo"));
    const ProcessResult first = run({"-n", "-sfoo", "-rold", "-omnt/OUT", "IN/*.TXT"});
    ASSERT_EQ(first.status, 0) << first.err;
    sync();  // the earlier copies are on the disk
    const ProcessResult second = run({"-n", "-sfoo", "-rnew", "-omnt/OUT", "IN/*.TXT"});
    ASSERT_EQ(second.status, 0) << second.err;
    // Long enough for the journal to hold the new names.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (!stop_dead_and_mount_again()) GTEST_SKIP() << "the file system cannot be shut down here";
    RecordProperty("replaced", old_or_new("mnt/OUT"));
}

// The same for files changed in place: each name holds its old content or its complete
// new one.
TEST_F(DurabilityTest, FilesChangedInPlaceSurviveASuddenStop) {
    ASSERT_EQ(shell("mkdir " + shell_word(mnt + "/IN")), 0);
    for (int i = 0; i < 200; ++i) dir.write("mnt/IN/F" + std::to_string(i) + ".TXT", copy_text(i, "old"));
    sync();  // the old contents are on the disk
    const ProcessResult changed = run({"-n", "-i", "-sold", "-rnew", "mnt/IN/*.TXT"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (!stop_dead_and_mount_again()) GTEST_SKIP() << "the file system cannot be shut down here";
    RecordProperty("replaced", old_or_new("mnt/IN"));
    for (const std::string& name : dir.list("mnt/IN")) EXPECT_EQ(name.rfind(".tvr-", 0), std::string::npos) << name;
}

}  // namespace
}  // namespace tvr
