// Whole trees (-t) as somebody who may write in the tree would have them: a directory
// swapped for a link while the run works, links planted to other users' files, a tree
// deeper than any path, an output directory mounted inside the tree, and signals while
// a large tree is walked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

class TreesProgram : public test::ProgramTest {
protected:
    // Hands the path, and everything below it, to the other user.
    void give_away(const std::string& path) const {
        ASSERT_EQ(std::system(("chown -hR 65534:65534 '" + dir.path() + "/" + path + "'").c_str()), 0);
    }
    void sparse_file(const std::string& name, off_t size, const std::string& head) const {
        const int fd = open((dir.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    // Mounts a file system of its own at name (made first), for as long as the test runs.
    bool mount_tmpfs(const std::string& name, const std::string& options = "") {
        dir.mkdir(name);
        const std::string at = dir.path() + "/" + name;
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted.push_back(at);
        return true;
    }
    void TearDown() override {
        for (auto at = mounted.rbegin(); at != mounted.rend(); ++at) umount2(at->c_str(), MNT_DETACH);
    }
    std::vector<std::string> mounted;
};

// The tree's owner swaps a directory for a link to root's private directory once the run
// is busy in another directory: the link is never entered.
TEST_F(TreesProgram, ADirectorySwappedForALinkWhileTheRunWorksIsNotEntered) {
    if (geteuid() != 0) GTEST_SKIP() << "a tree of another user needs the test to run as root";
    dir.mkdir("private");
    dir.write("private/private.txt", "foo secret", 0600);
    ASSERT_EQ(chmod((dir.path() + "/private").c_str(), 0700), 0);
    for (const char* d : {"tree", "tree/a", "tree/b"}) dir.mkdir(d);
    // The run is busy with a long file in a/ while many more of a/ wait their turn.
    sparse_file("tree/a/big.txt", off_t(256) << 20, "foo");
    for (int i = 0; i < 100; ++i) dir.write("tree/a/f" + std::to_string(1000 + i) + ".txt", "foo");
    dir.write("tree/b/private.txt", "foo harmless");
    give_away("tree");
    bool swapped = false;
    ProcessOptions o;
    o.timeout_seconds = 120;
    o.signal_trigger = "-->a/big.txt";
    o.on_trigger = [&](pid_t pid) {
        kill(pid, SIGSTOP);
        const std::string b = dir.path() + "/tree/b";
        swapped = rename(b.c_str(), (b + ".old").c_str()) == 0 &&
                  symlink((dir.path() + "/private").c_str(), b.c_str()) == 0 && lchown(b.c_str(), 65534, 65534) == 0;
        kill(pid, SIGCONT);
    };
    const ProcessResult r = run({"-n", "-t", "-sfoo", "-rbar", "-oOUT", "tree/*.txt"}, o);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("-->b/"), std::string::npos) << r.out.substr(r.out.rfind("Searching"));
    EXPECT_FALSE(dir.exists("OUT/b"));
    EXPECT_EQ(dir.read("OUT/a/f1099.txt"), "bar");
}

// In a tree, a link to a file is followed only when it belongs to the running user or
// to the owner of the file it leads to; a flat file specification follows every link.
TEST_F(TreesProgram, LinksPlantedToOtherUsersFilesAreLeftOut) {
    if (geteuid() != 0) GTEST_SKIP() << "links of another user need the test to run as root";
    for (const char* d : {"private", "theirs", "tree"}) dir.mkdir(d);
    dir.write("private/private.txt", "foo secret", 0600);
    dir.write("theirs/t.txt", "foo theirs");
    give_away("theirs");
    dir.write("tree/plain.txt", "foo plain");
    ASSERT_EQ(symlink("../private/private.txt", (dir.path() + "/tree/planted.txt").c_str()), 0);
    ASSERT_EQ(symlink("../theirs/t.txt", (dir.path() + "/tree/theirs.txt").c_str()), 0);
    give_away("tree");
    ASSERT_EQ(symlink("../private/private.txt", (dir.path() + "/tree/roots.txt").c_str()), 0);  // root's own

    const ProcessResult tree = run({"-n", "-t", "-sfoo", "-rbar", "-oOUT", "tree/*.txt"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("There are 3 files to search."), std::string::npos) << tree.out;
    EXPECT_EQ(tree.out.find("planted.txt"), std::string::npos);
    EXPECT_FALSE(dir.exists("OUT/planted.txt"));
    EXPECT_EQ(dir.read("OUT/theirs.txt"), "bar theirs");
    EXPECT_EQ(dir.read("OUT/roots.txt"), "bar secret");

    const ProcessResult flat = run({"-n", "-sfoo", "-rbar", "-oFLAT", "tree/*.txt"});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(dir.read("FLAT/planted.txt"), "bar secret");
}

// Opens the file at the end of names below base, one name at a time, and reads it.
std::string read_below(const std::string& base, const std::vector<std::string>& names) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; fd >= 0 && i + 1 < names.size(); ++i) {
        const int next = openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(fd);
        fd = next;
    }
    if (fd < 0) return "<missing>";
    const int file = openat(fd, names.back().c_str(), O_RDONLY);
    close(fd);
    if (file < 0) return "<missing>";
    char buf[256];
    const ssize_t n = read(file, buf, sizeof buf);
    close(file);
    return n < 0 ? "<unreadable>" : std::string(buf, std::size_t(n));
}

// A tree whose paths are far longer than the system takes in one piece: every file is
// copied, the deepest included, each shown by its path below the top.
TEST_F(TreesProgram, ATreeDeeperThanAnyPath) {
    constexpr int kDepth = 120;
    const std::string name(50, 'd');  // 120 levels make paths of some 6,000 bytes
    dir.mkdir("tree");
    int fd = open((dir.path() + "/tree").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<std::string> names;
    std::string deepest;
    for (int level = 0; level < kDepth; ++level) {
        const int file = openat(fd, "x.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "foo", 3), 3);
        close(file);
        if (level + 1 == kDepth) break;
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        names.push_back(name);
        deepest += name + "/";
    }
    close(fd);
    const ProcessResult r = run({"-n", "-t", "-sfoo", "-rbar", "-oOUT", "tree/*.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("There are 120 files to search."), std::string::npos);
    EXPECT_NE(r.out.find("Searching file -->" + deepest + "x.txt  "), std::string::npos);
    EXPECT_EQ(dir.read("OUT/x.txt"), "bar");
    names.push_back("x.txt");
    EXPECT_EQ(read_below(dir.path() + "/OUT", names), "bar");
}

// The output directory inside the tree is a mount point: the directory underneath has
// another inode than the one mounted on it, and the mounted one is never walked into.
TEST_F(TreesProgram, AnOutputDirectoryMountedInsideTheTreeIsNotWalked) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs the test to run as root";
    const struct Case {
        const char* name;
        bool bind;
    } cases[] = {{"a file system of its own", false}, {"a directory bound there", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tree = "tree" + std::to_string(c.bind);
        dir.mkdir(tree);
        dir.write(tree + "/a.txt", "foo a");
        if (c.bind) {
            dir.mkdir("elsewhere");
            dir.mkdir(tree + "/OUT");
            const std::string at = dir.path() + "/" + tree + "/OUT";
            ASSERT_EQ(mount((dir.path() + "/elsewhere").c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0);
            mounted.push_back(at);
        } else if (!mount_tmpfs(tree + "/OUT")) {
            GTEST_SKIP() << "cannot mount a file system here";
        }
        ProcessOptions o;
        o.cwd = dir.path() + "/" + tree;
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "the second run" : "the first run");
            const ProcessResult r = test::run_process(program, {"-n", "-t", "-sfoo", "-rbar", "-oOUT", "*.txt"}, o);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("There is 1 file to search."), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("-->OUT/"), std::string::npos);
        }
        EXPECT_EQ(dir.read(tree + "/OUT/a.txt"), "bar a");
        EXPECT_EQ(dir.list(tree + "/OUT"), std::vector<std::string>{"a.txt"});
    }
}

TVR_CASE_LABEL(TreesProgram, ASignalWhileATreeIsWalkedEndsTheRun, "tsan");

// A signal while a large tree is walked, in the counting pass (where nothing matches)
// and in the rewriting pass (between the first match and the last): the run ends at
// once with the signal's status, without its summary or its last file.
TEST_F(TreesProgram, ASignalWhileATreeIsWalkedEndsTheRun) {
    // Many directories are quick to make and to remove on a file system in memory.
    if (geteuid() != 0 || !mount_tmpfs("tree", "size=256m,nr_inodes=200k"))
        GTEST_SKIP() << "a file system in memory needs the test to run as root";
    const std::string top = dir.path() + "/tree";
    for (int i = 0; i < 250; ++i) {
        const std::string outer = top + "/d" + std::to_string(1000 + i);
        ASSERT_EQ(mkdir(outer.c_str(), 0755), 0);
        for (int j = 0; j < 250; ++j) ASSERT_EQ(mkdir((outer + "/e" + std::to_string(1000 + j)).c_str(), 0755), 0);
    }
    dir.write("tree/aaa.txt", "foo first");
    dir.mkdir("tree/zzz");
    dir.write("tree/zzz/last.txt", "foo last");
    const struct Case {
        const char* pass;
        const char* spec;
        const char* trigger;
    } cases[] = {
        {"counting", "tree/*.nomatch", "Subdirectory search turned on."},
        {"rewriting", "tree/*.txt", "-->aaa.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        ProcessOptions o;
        o.signal_after_output = SIGINT;
        o.signal_trigger = c.trigger;
        const ProcessResult r = run({"-n", "-t", "-sfoo", "-rbar", "-oOUT", c.spec}, o);
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
        EXPECT_EQ(r.err.find("No files match"), std::string::npos);
        EXPECT_EQ(r.out.find("last.txt"), std::string::npos);
        EXPECT_FALSE(dir.exists("OUT/zzz/last.txt"));
        if (std::string(c.pass) == "counting") {
            EXPECT_EQ(r.out.find("files to search"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tvr
