// Changing the files themselves (-i): only those with a replacement, all or nothing,
// each keeping what it had besides its bytes; links, hard links, owners that cannot be
// kept and directories that cannot be written refused before any input is replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "support/inode_flags.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::change_flags;

using test::ProcessOptions;
using test::ProcessResult;

// What a file is besides its name: a replaced one has a new inode.
struct FileState {
    std::string content;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec mtime{};
    bool operator==(const FileState& o) const {
        return content == o.content && ino == o.ino && mode == o.mode && uid == o.uid && gid == o.gid &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};


// The file at names below the directory top, reached one name at a time however long
// the whole path.
std::string read_below(const std::string& top, const std::vector<std::string>& names) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; fd >= 0 && i < names.size(); ++i) {
        const int next = openat(fd, names[i].c_str(), O_RDONLY | (i + 1 < names.size() ? O_DIRECTORY : 0));
        close(fd);
        fd = next;
    }
    if (fd < 0) return "<unreadable>";
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n < 0 ? "<unreadable>" : std::string(buf, std::size_t(n));
}

class InPlaceTest : public test::ProgramTest {
protected:
    FileState state(const std::string& name) const {
        FileState s;
        struct stat st;
        if (lstat((dir.path() + "/" + name).c_str(), &st) != 0) return s;
        // A large file unchanged keeps its inode and times; its bytes are not compared.
        s.content = !S_ISREG(st.st_mode)     ? ""
                    : st.st_size > (1 << 20) ? std::to_string(st.st_size) + " bytes"
                                             : dir.read(name);
        s.ino = st.st_ino;
        s.mode = st.st_mode;
        s.uid = st.st_uid;
        s.gid = st.st_gid;
        s.mtime = st.st_mtim;
        return s;
    }
    // Every entry below where, directories included, with its state.
    std::map<std::string, FileState> tree(const std::string& where = ".") const {
        std::map<std::string, FileState> all;
        for (const std::string& name : dir.list(where)) {
            const std::string path = where == "." ? name : where + "/" + name;
            all[path] = state(path);
            struct stat st;
            if (lstat((dir.path() + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                const std::map<std::string, FileState> below = tree(path);
                all.insert(below.begin(), below.end());
            }
        }
        return all;
    }
    bool temporary_files_below(const std::string& where = ".") const {
        for (const auto& [path, s] : tree(where))
            if (path.find(".tvr-") != std::string::npos) return true;
        return false;
    }
    ProcessResult run_as_user(const std::vector<std::string>& args, ProcessOptions o = {}) {
        o.as_other_user = true;
        return run(args, o);
    }
    void own(const std::string& name) const {
        ASSERT_EQ(chown((dir.path() + "/" + name).c_str(), test::kOtherUser, test::kOtherUser), 0);
    }
    // Whether a hidden name of the program's is left anywhere below where, however many
    // directories that holds.
    bool hidden_names_below(const std::string& where) const {
        return std::system(("find '" + dir.path() + "/" + where + "' -name '.tvr-*' | grep -q .").c_str()) == 0;
    }
};

TEST_F(InPlaceTest, OnlyTheFilesWithAReplacementChange) {
    dir.mkdir("tree");
    dir.mkdir("tree/sub");
    dir.write("tree/a.txt", "foo and foo\n", 0640);
    dir.write("tree/sub/b.txt", "foo\n", 0604);
    dir.write("tree/c.txt", "nothing\n");
    if (geteuid() == 0) own("tree/a.txt");
    const bool attributes = setxattr((dir.path() + "/tree/a.txt").c_str(), "user.tvr", "kept", 4, 0) == 0;
    const std::map<std::string, FileState> before = tree();
    const ProcessResult r = run({"-n", "-i", "-t", "-sfoo", "-rbar", "tree/*.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Will not pause after completion... (Batch Mode).\n"
              "In-place replacement turned on.\n"
              "Subdirectory search turned on.\n"
              "Search  string is 'foo'.\nReplace string is 'bar'.\nThere are 3 files to search.\n\n"
              "Searching file -->a.txt              2 replacements\n"
              "Searching file -->c.txt              0 replacements\n"
              "Searching file -->sub/b.txt          1 replacement\n"
              "Total: 3 replacements in 2 of 3 files.\n");
    EXPECT_EQ(r.err, "");
    const std::map<std::string, FileState> after = tree();
    // The same names, no more: nothing left beside them, no output directory.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.at("tree/c.txt"), before.at("tree/c.txt"));  // not touched at all
    for (const char* name : {"tree/a.txt", "tree/sub/b.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(after.at(name).ino, before.at(name).ino);
        EXPECT_EQ(after.at(name).mode, before.at(name).mode);  // exactly, whatever the umask
        EXPECT_EQ(after.at(name).uid, before.at(name).uid);
        EXPECT_EQ(after.at(name).gid, before.at(name).gid);
    }
    EXPECT_EQ(after.at("tree/a.txt").content, "bar and bar\n");
    EXPECT_EQ(after.at("tree/sub/b.txt").content, "bar\n");
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(getxattr((dir.path() + "/tree/a.txt").c_str(), "user.tvr", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
}

// -i is taken wherever it stands before --, as -I too; it refuses an output directory
// and --diff before any argument takes effect.
TEST_F(InPlaceTest, TheInPlaceSwitch) {
    dir.write("a.txt", "x foo\n");
    dir.write("-i", "foo\n");
    const std::string log =
        "Search  string is 'foo'.\nReplace string is 'bar'.\nThere is 1 file to search.\n\n"
        "Searching file -->a.txt              1 replacement\n"
        "Total: 1 replacement in 1 of 1 file.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out, err;
        bool changed;
    };
    const std::string done = "[Exit Message] Normal Completion.\n";
    const Case cases[] = {
        {"at the end", {"-sfoo", "-rbar", "a.txt", "-i"}, 0, "In-place replacement turned on.\n" + log, done, true},
        {"in capitals", {"-I", "-sfoo", "-rbar", "a.txt"}, 0, "In-place replacement turned on.\n" + log, done, true},
        {"quiet", {"-q", "-i", "-sfoo", "-rbar", "a.txt"}, 0,
         "Searching file -->a.txt              1 replacement\nTotal: 1 replacement in 1 of 1 file.\n", done, true},
        {"with an output directory", {"-sfoo", "-oOUT", "-rbar", "-i", "a.txt"}, 1, "",
         "[Error Message] -i replaces the input files; leave out -o.\n", false},
        {"with --diff", {"-i", "--diff", "-sfoo", "-rbar", "a.txt"}, 1, "",
         "[Error Message] --diff writes nothing; leave out -i.\n", false},
        {"after the end of the switches", {"-sfoo", "-rbar", "-oOUT", "--", "-i"}, 0,
         "Output directory does not exist...\nCreating 'OUT'\n"
         "Search  string is 'foo'.\nReplace string is 'bar'.\nThere is 1 file to search.\n\n"
         "Searching file -->-i                 1 replacement\n",
         done, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("a.txt", "x foo\n");
        ASSERT_EQ(std::system(("rm -rf '" + dir.path() + "/OUT'").c_str()), 0);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("a.txt"), c.changed ? "x bar\n" : "x foo\n");
        EXPECT_EQ(dir.read("-i"), "foo\n");
        EXPECT_EQ(dir.exists("OUT"), std::string(c.name) == "after the end of the switches");
    }
}

// A file that cannot be replaced as it is refuses the whole run: the file before it,
// ready to be replaced, stays as it was too.
TEST_F(InPlaceTest, ARefusedFileLeavesEveryInputAsItWas) {
    if (!test::other_user_can_work_in(dir.path(), program)) GTEST_SKIP() << "cannot run as another user here";
    struct Case {
        const char* name;
        std::function<void()> make;  // B.TXT, refused
        bool as_user;
        std::string error;
    };
    const Case cases[] = {
        {"other hard links",
         [&] {
             dir.write("d/B.TXT", "foo\n");
             ASSERT_EQ(link((dir.path() + "/d/B.TXT").c_str(), (dir.path() + "/d/B2.TXT").c_str()), 0);
         },
         false, "[Error Message] d/B.TXT has other hard links.\n"},
        {"an owner the run cannot keep",
         [&] {
             dir.write("d/B.TXT", "foo\n", 0666);  // root's
         },
         true, "[Error Message] Cannot keep the owner of d/B.TXT.\n"},
        {"a directory the run cannot write",
         [&] {
             dir.mkdir("d/ro");
             dir.write("d/ro/B.TXT", "foo\n", 0666);
             own("d/ro/B.TXT");
             chmod((dir.path() + "/d/ro").c_str(), 0755);  // root's
         },
         true, "[Error Message] Cannot write the directory of d/ro/B.TXT.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -rf '" + dir.path() + "/d'").c_str()), 0);
        dir.mkdir("d");
        own("d");
        dir.write("d/A.TXT", "foo\n");
        own("d/A.TXT");
        c.make();
        const std::string second = dir.exists("d/ro") ? "d/ro/B.TXT" : "d/B.TXT";
        const std::map<std::string, FileState> before = tree("d");
        const ProcessResult r = c.as_user ? run_as_user({"-n", "-i", "-sfoo", "-rbar", "d/A.TXT", second})
                                          : run({"-n", "-i", "-sfoo", "-rbar", "d/A.TXT", second});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, c.error);
        EXPECT_TRUE(tree("d") == before);
        EXPECT_FALSE(temporary_files_below("d"));
    }
}

// A link is never written through: left alone, and said so, with -q too; a file met
// twice is changed once.
TEST_F(InPlaceTest, LinksAreLeftAloneAndAFileMetTwiceChangesOnce) {
    dir.write("target.txt", "foo\n");
    ASSERT_EQ(symlink("target.txt", (dir.path() + "/link.txt").c_str()), 0);
    const FileState target = state("target.txt");
    const struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-n", "-i", "-sfoo", "-rbar", "link.txt"},
         "Will not pause after completion... (Batch Mode).\nIn-place replacement turned on.\n"
         "Search  string is 'foo'.\nReplace string is 'bar'.\nThere is 1 file to search.\n\n"
         "Searching file -->link.txt      link, left alone\n"
         "Total: 0 replacements in 0 of 1 file; 1 link left alone.\n"},
        {{"-q", "-i", "-sfoo", "-rbar", "link.txt", "link.txt"},
         "Searching file -->link.txt      link, left alone\n"
         "Searching file -->link.txt      link, left alone\n"
         "Total: 0 replacements in 0 of 2 files; 2 links left alone.\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(state("target.txt") == target);
        EXPECT_EQ(readlink((dir.path() + "/link.txt").c_str(), std::vector<char>(64).data(), 64), 10);
    }
    const ProcessResult twice = run({"-q", "-i", "-sfoo", "-rfoo foo", "target.txt", "./target.txt"});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.out, "Searching file -->target.txt         1 replacement\nTotal: 1 replacement in 1 of 2 files.\n");
    EXPECT_EQ(dir.read("target.txt"), "foo foo\n");
}

// A list from another tool names the files to change, absolute paths and paths through
// .. included; a listed link is left alone.
TEST_F(InPlaceTest, AListNamesTheFilesToChange) {
    dir.mkdir("src");
    dir.mkdir("src/a");
    dir.mkdir("src/b");
    dir.write("src/a/x.c", "foo\n");
    dir.write("src/b/x.c", "foo foo\n");
    dir.write("src/b/y.c", "none\n");
    ASSERT_EQ(symlink("../a/x.c", (dir.path() + "/src/b/l.c").c_str()), 0);
    const std::string absolute = dir.path() + "/src/b/x.c";
    ProcessOptions o;
    o.input = std::string("src/a/x.c\0", 10) + absolute + '\0' + std::string("src/a/../b/y.c\0src/b/l.c", 24);
    const ProcessResult r = run({"--files0-from=-", "-q", "-i", "-sfoo", "-rbar"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Searching file -->src/a/x.c          1 replacement\n"
                     "Searching file -->" + absolute + "       2 replacements\n"
                     "Searching file -->src/b/l.c     link, left alone\n"
                     "Total: 3 replacements in 2 of 4 files; 1 link left alone.\n");
    EXPECT_EQ(dir.read("src/a/x.c"), "bar\n");
    EXPECT_EQ(dir.read("src/b/x.c"), "bar bar\n");
    EXPECT_EQ(dir.read("src/b/y.c"), "none\n");
    std::vector<char> target(64);
    EXPECT_EQ(readlink((dir.path() + "/src/b/l.c").c_str(), target.data(), target.size()), 8);
    EXPECT_FALSE(temporary_files_below("src"));
}

TVR_CASE_LABEL(InPlaceTest, AFullDiskOrASignalLeavesEveryInputAsItWas, "tsan");

// A full disk at the third of fifty changed files, and a signal in the middle of the
// run, leave all fifty inputs byte for byte as they were, on one thread or many.
TEST_F(InPlaceTest, AFullDiskOrASignalLeavesEveryInputAsItWas) {
    dir.mkdir("SMALL");
    // Fifty inputs of 25 pages, and room for two more and a half.
    if (mount("tmpfs", (dir.path() + "/SMALL").c_str(), "tmpfs", 0, "size=5365760") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    for (int i = 100; i < 150; ++i) dir.write("SMALL/F" + std::to_string(i), "foo" + std::string(102397, 'x'));
    const std::map<std::string, FileState> before = tree("SMALL");
    std::vector<std::string> errors;
    for (const int cpus : {1, 2, 0}) {
        SCOPED_TRACE(testing::Message() << (cpus ? cpus : 8) << " processors at most");
        ProcessOptions o;
        o.cpus = cpus;
        const ProcessResult r = run({"-n", "-i", "-sfoo", "-rbar", "SMALL/*"}, o);
        EXPECT_EQ(r.status, 1);
        errors.push_back(r.err);
        EXPECT_EQ(r.err, errors.front());
        EXPECT_TRUE(tree("SMALL") == before);
    }
    EXPECT_EQ(errors.front(), "[Error Message] error writing output file.\ntvr: SMALL/F102: No space left on device\n");
    umount((dir.path() + "/SMALL").c_str());

    // More files than threads, each long enough, for the run to be in the middle when
    // the signal comes after the second file's line; mostly holes, they are binary
    // files, taken as text.
    dir.mkdir("BIG");
    for (int i = 10; i < 26; ++i) {
        const std::string name = "BIG/F" + std::to_string(i);
        dir.write(name, "foo");
        ASSERT_EQ(truncate((dir.path() + "/" + name).c_str(), off_t(32) << 20), 0);
    }
    const std::map<std::string, FileState> big = tree("BIG");
    for (const int cpus : {1, 2, 0}) {
        SCOPED_TRACE(testing::Message() << (cpus ? cpus : 8) << " processors at most");
        ProcessOptions o;
        o.cpus = cpus;
        o.signal_after_output = SIGINT;
        o.signal_trigger = "-->F11";
        const ProcessResult r = run({"-n", "-i", "--binary", "-sfoo", "-rbar", "BIG/*"}, o);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_TRUE(tree("BIG") == big);
    }
}

// What no rename could replace is refused before any input is replaced, naming it: an
// immutable or append-only file or directory, a file something is mounted over, a
// directory that takes no new names at all.
TEST_F(InPlaceTest, WhatNoRenameCanReplaceIsRefusedFirst) {
    if (geteuid() != 0) GTEST_SKIP() << "setting flags and mounting need the test to run as root";
    struct Case {
        const char* name;
        std::function<bool()> make;  // d/B.TXT or d/sub/B.TXT, refused; false where it cannot be made
        std::function<void()> undo;
        std::string error;
    };
    const std::string in = dir.path() + "/d/";
    const Case cases[] = {
        {"an immutable file", [&] { return change_flags(in + "B.TXT", FS_IMMUTABLE_FL, true); },
         [&] { change_flags(in + "B.TXT", FS_IMMUTABLE_FL, false); },
         "[Error Message] d/B.TXT is immutable or append-only.\n"},
        {"an append-only file", [&] { return change_flags(in + "B.TXT", FS_APPEND_FL, true); },
         [&] { change_flags(in + "B.TXT", FS_APPEND_FL, false); },
         "[Error Message] d/B.TXT is immutable or append-only.\n"},
        {"an append-only directory", [&] { return change_flags(in + "sub", FS_APPEND_FL, true); },
         [&] { change_flags(in + "sub", FS_APPEND_FL, false); },
         "[Error Message] The directory of d/sub/B.TXT is immutable or append-only.\n"},
        {"an immutable directory", [&] { return change_flags(in + "sub", FS_IMMUTABLE_FL, true); },
         [&] { change_flags(in + "sub", FS_IMMUTABLE_FL, false); },
         "[Error Message] The directory of d/sub/B.TXT is immutable or append-only.\n"},
        {"a file mounted over it",
         [&] {
             dir.write("elsewhere.txt", "foo\n");
             return mount((dir.path() + "/elsewhere.txt").c_str(), (in + "B.TXT").c_str(), nullptr, MS_BIND, nullptr) == 0;
         },
         [&] { umount((in + "B.TXT").c_str()); }, "[Error Message] d/B.TXT is a mount point.\n"},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -rf '" + in + "'").c_str()), 0);
        dir.mkdir("d");
        dir.mkdir("d/sub");
        dir.write("d/A.TXT", "foo\n");
        dir.write("d/B.TXT", "foo\n");
        dir.write("d/sub/B.TXT", "foo\n");
        if (!c.make()) {
            skipped.push_back(c.name);
            continue;
        }
        const std::string second = std::string(c.name).find("directory") != std::string::npos ? "d/sub/B.TXT" : "d/B.TXT";
        const std::map<std::string, FileState> before = tree("d");
        const ProcessResult r = run({"-n", "-i", "-sfoo", "-rbar", "d/A.TXT", second});
        const bool left = hidden_names_below("d"), same = tree("d") == before;
        c.undo();
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, c.error);
        EXPECT_TRUE(same);
        EXPECT_FALSE(left);
    }
    // A directory where no file can be made at all.
    const ProcessResult proc = run({"-n", "-q", "-i", "-sLinux", "-rLinux", "/proc/version"});
    EXPECT_EQ(proc.status, 1);
    EXPECT_EQ(proc.err, "[Error Message] Cannot write the directory of /proc/version.\n");
    if (!skipped.empty()) GTEST_SKIP() << "cannot be made here: " << testing::PrintToString(skipped);
}

// Whoever may write in the directory can swap a new content's hidden name for a FIFO
// while the run goes on: the run never opens it, and ends with nothing replaced.
TEST_F(InPlaceTest, AHiddenNameSwappedForAFifoCannotHangTheRun) {
    dir.mkdir("d");
    dir.write("d/A.TXT", "foo first\n");
    // Enough work behind the first file for the swap to come before the renames.
    for (int i = 100; i < 300; ++i) dir.write("d/W" + std::to_string(i) + ".TXT", "foo " + std::string(200000, 'w'));
    const std::map<std::string, FileState> before = tree("d");
    bool swapped = false;
    ProcessOptions o;
    o.timeout_seconds = 30;
    o.signal_trigger = "-->W100.TXT";  // the first file is staged by then
    o.on_trigger = [&](pid_t pid) {
        kill(pid, SIGSTOP);
        for (const std::string& name : dir.list("d")) {
            if (name.rfind(".tvr-", 0) != 0 || dir.read("d/" + name) != "bar first\n") continue;
            const std::string path = dir.path() + "/d/" + name;
            swapped = rename(path.c_str(), (dir.path() + "/content").c_str()) == 0 && mkfifo(path.c_str(), 0644) == 0;
        }
        kill(pid, SIGCONT);
    };
    const ProcessResult r = run({"-n", "-q", "-i", "-sfoo", "-rbar", "d/A.TXT", "d/W*.TXT"}, o);
    ASSERT_TRUE(swapped) << "the run was over before the swap";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[Error Message] Input file changed during the run: d/A.TXT.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(tree("d") == before);
}

// A tree deeper than the longest path the system takes is changed as any other: each
// directory is checked as the walk reached it, one name at a time.
TEST_F(InPlaceTest, ATreeDeeperThanAnyPathIsChanged) {
    constexpr int kDepth = 2100;  // "top/d/d/.../x.txt": more than 4,096 bytes
    dir.mkdir("top");
    int fd = open((dir.path() + "/top").c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<std::string> names;
    for (int level = 0; level < kDepth && fd >= 0; ++level) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        names.push_back("d");
    }
    ASSERT_GE(fd, 0);
    const int file = openat(fd, "x.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "foo\n", 4), 4);
    close(file);
    close(fd);
    names.push_back("x.txt");
    const ProcessResult r = run({"-n", "-q", "-t", "-i", "-sfoo", "-rbar", "top/*.txt"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_NE(r.out.find("Total: 1 replacement in 1 of 1 file.\n"), std::string::npos);
    EXPECT_EQ(read_below(dir.path() + "/top", names), "bar\n");
}

// Under a tight limit on open files, a directory named by many arguments or by a list
// that keeps coming back to it is held open once, and more directories with changes
// than files can stay open are let go of and found again for the renames.
TEST_F(InPlaceTest, ManyChangesUnderATightLimitOnOpenFiles) {
    if (test::sanitized_build()) GTEST_SKIP() << "a limit on open files binds the sanitizers too";
    dir.mkdir("d");
    dir.mkdir("e");
    std::vector<std::string> given = {"-n", "-q", "-i", "-sfoo", "-rbar"}, files;
    std::string list;
    for (int i = 100; i < 700; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        files.push_back("d/" + name);
        files.push_back("e/" + name);
        given.push_back("d/" + name);
        list += "d/" + name + "\ne/" + name + "\n";
    }
    dir.write("LIST", list);
    for (int i = 0; i < 2000; ++i) {
        const std::string sub = "top/a" + std::to_string(i % 40) + "/b" + std::to_string(i);
        std::filesystem::create_directories(dir.path() + "/" + sub);
        files.push_back(sub + "/x.txt");
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int limit;
        std::string total;
        std::vector<std::string> changed;
    };
    const Case cases[] = {
        {"600 files given by the shell", given, 512, "Total: 600 replacements in 600 of 600 files.\n",
         {"d/f100.txt", "d/f699.txt"}},
        {"a list going back and forth between two directories",
         {"-n", "-q", "-i", "-sfoo", "-rbar", "--files-from=LIST"}, 512,
         "Total: 1200 replacements in 1200 of 1200 files.\n", {"d/f100.txt", "e/f100.txt", "e/f699.txt"}},
        {"a tree of 2,000 changed directories", {"-n", "-q", "-t", "-i", "-sfoo", "-rbar", "top/*.txt"}, 64,
         "Total: 2000 replacements in 2000 of 2000 files.\n", {"top/a0/b0/x.txt", "top/a39/b1999/x.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : files) dir.write(name, "foo\n");
        ProcessOptions o;
        o.open_files_limit = c.limit;
        o.timeout_seconds = 120;
        const ProcessResult r = run(c.args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.total), std::string::npos) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        for (const std::string& name : c.changed) EXPECT_EQ(dir.read(name), "bar\n") << name;
        EXPECT_FALSE(hidden_names_below("."));
    }
}

// Hidden names that a run of an earlier boot left beside the files it changed (a crash
// mid-run) are removed by the next run that changes a file there, a second name of an
// input itself included (left where names cannot be swapped), which is then no other
// hard link; one of this boot, which a run may still be using, and every other name stay.
TEST_F(InPlaceTest, HiddenNamesAnEarlierBootLeftAreRemoved) {
    std::ifstream boot("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!(boot >> id) || id.size() != 36) GTEST_SKIP() << "the system tells no boot id";
    std::string other = id;
    other[0] = other[0] == '0' ? '1' : '0';
    const std::string earlier = ".tvr-" + other + "-0123456789ab.tmp", second = ".tvr-" + other + "-00000000000b.tmp",
                      ours = ".tvr-" + id + "-0123456789ab.tmp";
    dir.mkdir("d");
    dir.write("d/A.TXT", "foo\n");
    dir.write("d/B.TXT", "foo\n");
    ASSERT_EQ(link((dir.path() + "/d/B.TXT").c_str(), (dir.path() + "/d/" + second).c_str()), 0);
    for (const std::string& name : {earlier, ours, std::string(".tvr-notes.tmp"), second}) {
        if (name != second) dir.write("d/" + name, "old content\n");
        const timespec long_ago[2] = {{1, 0}, {1, 0}};  // before any boot
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/d/" + name).c_str(), long_ago, 0), 0);
    }
    const ProcessResult r = run({"-n", "-q", "-i", "-sfoo", "-rbar", "d/A.TXT", "d/B.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("d/A.TXT"), "bar\n");
    EXPECT_EQ(dir.read("d/B.TXT"), "bar\n");
    std::vector<std::string> kept = {".tvr-notes.tmp", ours, "A.TXT", "B.TXT"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.list("d"), kept);
}

}  // namespace
}  // namespace tvr
