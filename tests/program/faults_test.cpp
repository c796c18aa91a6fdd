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

#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"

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
    double free_gib() const {
        struct statvfs v;
        return statvfs(dir.path().c_str(), &v) == 0 ? double(v.f_bavail) * double(v.f_frsize) / (1 << 30) : 0;
    }
};

TEST_F(FaultsTest, SignalDuringALongCopyRemovesItAndKeepsTheFinishedOnes) {
    if (free_gib() < 4) GTEST_SKIP() << "not enough free disk";
    dir.write("A.TXT", "foo first\n");
    sparse_file("BIG.TXT", off_t(1) << 30, "foo");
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
    EXPECT_LT(r.max_rss_kb, 16 * 1024);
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
