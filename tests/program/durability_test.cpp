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
#include <fstream>
#include <map>
#include <optional>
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
    // journal, then mounts it again; false where it cannot be stopped.
    bool stop_dead_and_mount_again() {
        if (!stop_dead()) return false;
        mount_again();
        return true;
    }
    // The stop alone, while a run may still be at work there. Just before, a file of its
    // own is put on the disk, which writes out the journal as far as the run has come:
    // xfs otherwise keeps back long enough to lose all of it what a run has done.
    bool stop_dead() const {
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
        return down == 0;
    }
    void mount_again() {
        EXPECT_EQ(shell("umount " + shell_word(mnt)), 0);
        mounted = false;
        mounted = mount_image();
        EXPECT_TRUE(mounted);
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

// Stopped dead while a run that changes files in place is at its end (putting the new
// contents on the disk, renaming them, removing what held the inputs meanwhile), at one
// moment or another: every name holds its old content or its new one, whole, and the
// hidden names left beside them are ones that a run of a later boot removes (the boot
// id in the name, an ordinary file), each holding one file's old or new content whole.
TEST_P(DurabilityTest, FilesChangedInPlaceSurviveAStopDuringTheRenames) {
    std::ifstream boot_file("/proc/sys/kernel/random/boot_id");
    std::string boot;
    if (!(boot_file >> boot)) GTEST_SKIP() << "the system tells no boot id";
    // The form a run of a later boot removes: .tvr-BOOTID-XXXXXXXXXXXX.tmp.
    const auto of_this_boot = [&](const std::string& name) {
        const std::string head = ".tvr-" + boot + "-";
        if (name.size() != head.size() + 16 || name.compare(0, head.size(), head) != 0) return false;
        if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
        return name.find_first_not_of("0123456789abcdef", head.size()) == name.size() - 4;
    };
    ASSERT_EQ(shell("mkdir " + shell_word(mnt + "/IN")), 0);
    std::map<std::string, int> texts;  // each old or new text, and whose
    for (int i = 0; i < 200; ++i)
        for (const char* word : {"old", "new"}) texts[copy_text(i, word)] = i;
    // Runs the change with all the files old, stopping the file system `after` the last
    // file's line, or not at all; how long the run went on after that line.
    const auto change = [&](std::optional<std::chrono::microseconds> after) {
        for (const std::string& name : dir.list("mnt/IN")) EXPECT_EQ(unlink((mnt + "/IN/" + name).c_str()), 0);
        for (int i = 0; i < 200; ++i) dir.write("mnt/IN/F" + std::to_string(i) + ".TXT", copy_text(i, "old"));
        sync();
        test::ProcessOptions o;
        o.cwd = dir.path();
        o.timeout_seconds = 120;
        o.signal_trigger = "-->F99.TXT";  // the last of them, in byte order
        auto seen = std::chrono::steady_clock::now();
        o.on_trigger = [&](pid_t) {
            seen = std::chrono::steady_clock::now();
            if (!after) return;
            std::this_thread::sleep_for(*after);
            EXPECT_TRUE(stop_dead());
        };
        const ProcessResult r = run_process(program, {"-n", "-i", "-sold", "-rnew", "mnt/IN/*.TXT"}, o);
        EXPECT_FALSE(r.timed_out);
        if (!after) {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - seen);
    };
    const std::chrono::microseconds end = change(std::nullopt);
    if (!stop_dead()) GTEST_SKIP() << "the file system cannot be shut down here";
    mount_again();
    // At moments spread over what the run did after the last line: its syncs, its
    // renames, the removal of what held the inputs.
    std::string replaced, left;
    for (const int tenths : {0, 2, 4, 5, 6, 7, 8, 9, 10, 12}) {
        SCOPED_TRACE(testing::Message() << "stopped at " << tenths << " tenths of the end");
        change(end * tenths / 10);
        mount_again();
        replaced += std::to_string(old_or_new("mnt/IN")) + " ";
        int hidden_left = 0;
        for (const std::string& name : dir.list("mnt/IN")) {
            if (name.rfind(".tvr-", 0) != 0) continue;
            SCOPED_TRACE(name);
            ++hidden_left;
            struct stat st;
            ASSERT_EQ(lstat((mnt + "/IN/" + name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_TRUE(of_this_boot(name));
            EXPECT_EQ(texts.count(dir.read("mnt/IN/" + name)), 1u) << "holds " << st.st_size << " bytes";
        }
        left += std::to_string(hidden_left) + " ";
    }
    RecordProperty("replaced", replaced);
    RecordProperty("hidden_names_left", left);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DurabilityTest, ::testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<FileSystemKind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace tvr
