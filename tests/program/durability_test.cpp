// A copy that replaces a file is on the disk before it takes the name: after the file
// system stops dead (as at a power loss), every name holds the earlier file or the
// complete new copy, never an empty or partial one. On ext4, and on xfs where it can be
// made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

// ext4 takes xfs's own request to stop at once, by the same number.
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

// A kind of file system the tests stop dead.
struct FileSystemKind {
    const char* name;
    const char* make;   // the command that makes it in an image
    const char* size;   // of the image (xfs takes no less than 300 MiB)
    const char* mount;  // the options it is mounted with
};

// ext4: delayed allocation without the file system's own flush on rename, and the
// journal committed every second, which is what a copy not synced before its rename
// loses. xfs allocates late too, and flushes nothing on rename.
const FileSystemKind kKinds[] = {
    {"ext4", "mkfs.ext4 -q -F", "64M", "loop,noauto_da_alloc,commit=1"},
    {"xfs", "mkfs.xfs -q -f", "320M", "loop"},
};

void PrintTo(const FileSystemKind& kind, std::ostream* out) { *out << kind.name; }

class DurabilityTest : public ::testing::TestWithParam<FileSystemKind> {
protected:
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
        const FileSystemKind& kind = GetParam();
        if (geteuid() != 0) GTEST_SKIP() << "mounting a file system image needs root";
        const std::string make = kind.make;
        if (shell("command -v " + make.substr(0, make.find(' '))) != 0)
            GTEST_SKIP() << make.substr(0, make.find(' ')) << " is not installed";
        image = dir.path() + "/disk.img";
        mnt = dir.path() + "/mnt";
        dir.mkdir("mnt");
        if (shell(std::string("truncate -s ") + kind.size + " " + shell_word(image) + " && " + make + " " +
                  shell_word(image)) != 0)
            GTEST_SKIP() << "cannot make an " << kind.name << " image";
        if (!mount_image()) GTEST_SKIP() << "loop devices, or " << kind.name << ", cannot be used here";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) shell("umount " + shell_word(mnt));
    }
    bool mount_image() const {
        return shell(std::string("mount -o ") + GetParam().mount + " " + shell_word(image) + " " + shell_word(mnt)) ==
               0;
    }
    // Stops the file system at once, as a power loss would, without writing out its
    // journal, then mounts it again; false where it cannot be stopped. Just before, a
    // file of its own is put on the disk, which writes out the journal as far as the
    // run's renames: xfs otherwise keeps them back long enough to lose them all.
    bool stop_dead_and_mount_again() {
        const int marker = open((mnt + "/marker").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(marker, 0);
        EXPECT_EQ(write(marker, "x", 1), 1);
        EXPECT_EQ(fsync(marker), 0);
        close(marker);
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

TEST_P(DurabilityTest, ReplacedCopiesSurviveASuddenStop) {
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
TEST_P(DurabilityTest, FilesChangedInPlaceSurviveASuddenStop) {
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

INSTANTIATE_TEST_SUITE_P(FileSystems, DurabilityTest, ::testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<FileSystemKind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace tvr
