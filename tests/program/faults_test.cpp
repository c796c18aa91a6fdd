// The promises that must hold under attack: signals in the middle of a copy, write
// errors from a file size limit and from a full file system, very large files and
// spans, many files, awkward names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_process;

class FaultsTest : public test::ProgramTest {
protected:
    // A file of the given size that takes no room on disk: a start byte, then zeros.
    void sparse_file(const std::string& name, off_t size, const std::string& head) {
        const int fd = open((dir.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    bool no_temporary_files(const std::string& where) const {
        for (const std::string& name : dir.list(where))
            if (name.rfind(".tvr-", 0) == 0) return false;
        return true;
    }
    // A small file system of its own at name (made first); false where none can be mounted.
    bool mount_small(const std::string& name, const std::string& options) {
        if (!dir.exists(name)) dir.mkdir(name);
        return mount("tmpfs", (dir.path() + "/" + name).c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    double free_gib() const {
        struct statvfs v;
        return statvfs(dir.path().c_str(), &v) == 0 ? double(v.f_bavail) * double(v.f_frsize) / (1 << 30) : 0;
    }
};

TVR_CASE_LABEL(FaultsTest, SignalDuringALongCopyRemovesItAndKeepsTheFinishedOnes, "tsan");

TEST_F(FaultsTest, SignalDuringALongCopyRemovesItAndKeepsTheFinishedOnes) {
    if (free_gib() < 4) GTEST_SKIP() << "not enough free disk";
    dir.write("A.TXT", "foo first\n");
    // Large enough that the signal comes while it is copied, even on a loaded machine.
    sparse_file("BIG.TXT", off_t(3) << 30, "foo");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        ProcessOptions o;
        o.signal_after_output = sig;
        o.signal_trigger = "-->BIG.TXT";
        const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, o);
        EXPECT_FALSE(r.killed) << "the program should end itself";
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(dir.read("OUT/A.TXT"), "bar first\n");
        EXPECT_FALSE(dir.exists("OUT/BIG.TXT"));
        EXPECT_TRUE(no_temporary_files("OUT"));
    }
}

TVR_CASE_LABEL(FaultsTest, FileSizeLimitMakesTheWriteFail, "tsan");

TEST_F(FaultsTest, FileSizeLimitMakesTheWriteFail) {
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "foo-line\n";
    dir.write("A.TXT", "foo\n");
    dir.write("B.TXT", big);
    dir.mkdir("OUT");
    dir.write("OUT/B.TXT", "earlier copy");
    ProcessOptions o;
    o.file_size_limit_blocks = 200;  // 100 KiB
    const ProcessResult r = run({"-sfoo", "-rbar", "-oOUT", "*.TXT"}, o);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[Error Message] error writing output file.\ntvr: OUT/B.TXT: File too large\n");
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar\n");
    EXPECT_EQ(dir.read("OUT/B.TXT"), "earlier copy");
    EXPECT_TRUE(no_temporary_files("OUT"));
    EXPECT_EQ(dir.read("B.TXT"), big);
}

TVR_CASE_LABEL(FaultsTest, FullFileSystem, "tsan");

TEST_F(FaultsTest, FullFileSystem) {
    struct Case {
        const char* what;
        const char* mount_options;
        std::string input;
    };
    std::string lines;
    while (lines.size() < (8 << 20)) lines += "foo-line\n";
    // A large copy (2 MiB or more) is written on a thread of its own while it is
    // searched: the error meets it there, with writes still handed over behind it.
    const Case cases[] = {
        {"a small copy", "size=256k", std::string(600 * 1024, 'x')},
        {"a large copy, written behind its search", "size=3m", lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.mkdir("SMALL");
        if (mount("tmpfs", (dir.path() + "/SMALL").c_str(), "tmpfs", 0, c.mount_options) != 0)
            GTEST_SKIP() << "cannot mount a small file system here";
        dir.write("A.TXT", "foo\n");
        dir.write("B.TXT", c.input);
        dir.write("SMALL/B.TXT", "earlier copy");
        const ProcessResult r = run({"-sfoo", "-rbar", "-oSMALL", "*.TXT"});
        const std::vector<std::string> left = dir.list("SMALL");
        const std::string earlier = dir.read("SMALL/B.TXT"), first = dir.read("SMALL/A.TXT");
        umount((dir.path() + "/SMALL").c_str());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[Error Message] error writing output file.\ntvr: SMALL/B.TXT: No space left on device\n");
        EXPECT_EQ(first, "bar\n");
        EXPECT_EQ(earlier, "earlier copy");
        EXPECT_EQ(left, (std::vector<std::string>{"A.TXT", "B.TXT"}));
    }
}

TVR_CASE_LABEL(FaultsTest, AFullDiskEndsTheRunWhereOneAtATimeEndsIt, "tsan");

// A disk that fills up while several copies are in the making: the copies behind the
// one that failed are dropped and it is made again alone, so that the run ends exactly
// where a run one file at a time ends, whatever the number of processors.
TEST_F(FaultsTest, AFullDiskEndsTheRunWhereOneAtATimeEndsIt) {
    dir.mkdir("IN");
    for (int i = 100; i < 200; ++i) test::TempDir::write_here("IN/F" + std::to_string(i), "foo" + std::string(90000, 'x'));
    struct Seen {
        int status;
        std::string out, err;
        std::vector<std::string> copies;
    };
    std::vector<Seen> runs;
    for (const int cpus : {1, 2, 0}) {
        SCOPED_TRACE(testing::Message() << (cpus ? cpus : 8) << " processors at most");
        if (!mount_small("SMALL", "size=1m")) GTEST_SKIP() << "cannot mount a small file system here";
        ProcessOptions o;
        o.cpus = cpus;
        const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oSMALL", "IN/*"}, o);
        runs.push_back({r.status, r.out, r.err, dir.list("SMALL")});
        umount((dir.path() + "/SMALL").c_str());
        EXPECT_EQ(runs.back().status, 1);
        EXPECT_EQ(runs.back().err.substr(0, runs.back().err.find('\n')), "[Error Message] error writing output file.");
        EXPECT_EQ(runs.back().out, runs.front().out);
        EXPECT_EQ(runs.back().err, runs.front().err);
        EXPECT_EQ(runs.back().copies, runs.front().copies);
    }
    // A megabyte holds eleven of them.
    EXPECT_EQ(runs.front().copies.size(), 11u);
    EXPECT_EQ(runs.front().err, "[Error Message] error writing output file.\ntvr: SMALL/F111: No space left on device\n");
}

// A crash between a copy's temporary name and its rename leaves that name behind: the
// next run into the directory removes it when it comes from an earlier boot and is
// older than this boot, and removes nothing else.
TEST_F(FaultsTest, TemporaryNamesThatACrashLeftAreRemoved) {
    std::string boot;
    {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::getline(in, boot);
    }
    if (boot.size() != 36) GTEST_SKIP() << "the system tells no boot id";
    const std::string other = "01234567-89ab-cdef-0123-456789abcdef";
    timespec now{}, up{};
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_BOOTTIME, &up);
    const time_t before_boot = now.tv_sec - up.tv_sec - 3600;
    dir.mkdir("OUT");
    const struct Name {
        std::string name;
        bool old;    // changed last before this boot
        bool stays;
    } names[] = {
        {".tvr-" + other + "-0123456789ab.tmp", true, false},
        {".tvr-" + other + "-00000000000b.tmp", false, true},  // another host's, maybe in use
        {".tvr-" + boot + "-00000000000c.tmp", true, true},     // this boot's
        {".tvr-0123456789ab.tmp", true, true},                  // not stamped with a boot
        {".tvr-" + other + "-0123456789ab.tmp.keep", true, true},
        {".tvr-" + other + "-0123456789AB.tmp", true, true},
        {"A.TXT.tmp", true, true},
    };
    for (const Name& n : names) {
        dir.write("OUT/" + n.name, "left over");
        if (n.old) {
            const timespec times[2] = {{before_boot, 0}, {before_boot, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/OUT/" + n.name).c_str(), times, 0), 0);
        }
    }
    dir.write("A.TXT", "foo");
    const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = {"A.TXT"};
    for (const Name& n : names)
        if (n.stays) want.push_back(n.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.list("OUT"), want);
}

TEST_F(FaultsTest, FourGibibytesAndASpanThatNeverEnds) {
    if (free_gib() < 12) GTEST_SKIP() << "not enough free disk for a 4 GiB copy";
    const off_t size = off_t(4) << 30;
    sparse_file("HUGE.DAT", size, "x<never closed");
    const ProcessResult r = run({"-n", "-s<\\*>", "-rR", "-oOUT", "HUGE.DAT"}, [] {
        ProcessOptions o;
        o.timeout_seconds = 300;
        return o;
    }());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Searching file -->HUGE.DAT           0 replacements"), std::string::npos) << r.out;
    if (!test::sanitized_build()) {
        EXPECT_LT(r.max_rss_kb, 16 * 1024);
    }
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/OUT/HUGE.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    const int fd = open((dir.path() + "/OUT/HUGE.DAT").c_str(), O_RDONLY);
    char head[14] = {};
    ASSERT_EQ(pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
    EXPECT_EQ(std::string(head, sizeof head), "x<never closed");
    char tail[4096];
    ASSERT_EQ(pread(fd, tail, sizeof tail, size - off_t(sizeof tail)), ssize_t(sizeof tail));
    EXPECT_EQ(std::string(tail, sizeof tail), std::string(sizeof tail, '\0'));
    close(fd);
    unlink((dir.path() + "/OUT/HUGE.DAT").c_str());
}

TEST_F(FaultsTest, ManyFilesAndManySpecifications) {
    dir.mkdir("IN");
    for (int i = 0; i < 100000; ++i) test::TempDir::write_here("IN/F" + std::to_string(i), "foo");
    const ProcessResult all = run({"-n", "-sfoo", "-rbar", "-oOUT", "IN/*"}, [] {
        ProcessOptions o;
        o.timeout_seconds = 300;
        return o;
    }());
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("There are 100000 files to search."), std::string::npos);
    EXPECT_EQ(dir.read("OUT/F99999"), "bar");
    EXPECT_EQ(dir.list("OUT").size(), 100000u);

    std::vector<std::string> args = {"-n", "-sfoo", "-rbaz", "-oOUT2"};
    for (int i = 0; i < 10000; ++i) args.push_back("IN/F" + std::to_string(i * 7));
    const ProcessResult specs = run(args);
    EXPECT_EQ(specs.status, 0) << specs.err;
    EXPECT_NE(specs.out.find("There are 10000 files to search."), std::string::npos);
    EXPECT_EQ(dir.read("OUT2/F69993"), "baz");
}

TEST_F(FaultsTest, AwkwardNames) {
    const std::string long_name(255, 'n');
    const std::string blanks = "a name with blanks.txt";
    const std::string high = "caf\xC3\xA9-\xFF\x80.txt";
    for (const std::string& name : {long_name, blanks, high, std::string("-dash")}) dir.write(name, "foo");
    const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", long_name, blanks, high, "./-dash"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : {long_name, blanks, high, std::string("-dash")}) EXPECT_EQ(dir.read("OUT/" + name), "bar");
    // A name longer than the system allows is an ordinary failure.
    const ProcessResult too_long = run({"-n", "-sfoo", "-rbar", "-oOUT", std::string(300, 'z')});
    EXPECT_EQ(too_long.status, 1);
    EXPECT_EQ(too_long.err.substr(0, 31), "[Error Message] No files match ");
    EXPECT_EQ(too_long.err.substr(too_long.err.find("\ntvr: ")), "\ntvr: " + std::string(300, 'z') + ": File name too long\n");
    const ProcessResult deep = run({"-n", "-sfoo", "-rbar", "-o" + std::string(5000, 'd'), blanks});
    EXPECT_EQ(deep.status, 1);
    EXPECT_EQ(deep.err, "[Error Message] Error creating output directory!!! Exiting....\ntvr: " + std::string(5000, 'd') +
                            ": File name too long\n");
    const ProcessResult dash = run({"-n", "-sfoo", "-rbar", "-oOUT", "-dash"});
    EXPECT_EQ(dash.err, "[Error Message] Unknown command line switch '-dash'.\n");
}

}  // namespace
}  // namespace tvr
