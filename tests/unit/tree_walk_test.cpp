// Walking a tree: order, what is never entered, and directories that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/tree_walk.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

std::vector<std::string> walk_all(const std::string& top, const std::string& pattern,
                                  std::optional<FileId> skip = std::nullopt) {
    TreeWalk walk;
    std::vector<std::string> found;
    EXPECT_TRUE(start_tree_walk(walk, top, pattern, skip));
    TreeFile file;
    while (next_tree_file(walk, file)) found.push_back(file.relative);
    EXPECT_EQ(walk.error, 0) << walk.error_path;
    return found;
}

class TreeWalkTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"src", "src/b", "src/a", "src/a/deep", "src/.git", "src/a/deep/deeper", "elsewhere"})
            dir.mkdir(d);
        for (const char* f : {"src/z.c", "src/m.c", "src/b/x.c", "src/a/y.c", "src/a/y.h", "src/.git/h.c",
                              "src/.hidden.c", "src/a/deep/deeper/last.c", "elsewhere/e.c"})
            dir.write(f, "x");
        symlink("../elsewhere", (dir.path() + "/src/linkdir").c_str());
        symlink("../elsewhere/e.c", (dir.path() + "/src/linkfile.c").c_str());
        symlink("nowhere.c", (dir.path() + "/src/dangling.c").c_str());
    }
    test::TempDir dir;
};

// A directory's files come first in byte order, then its subdirectories, depth first;
// hidden directories and links to directories are never entered, links to files count.
TEST_F(TreeWalkTest, FilesFirstThenSubdirectoriesDepthFirst) {
    const std::vector<std::string> want = {"linkfile.c", "m.c", "z.c", "a/y.c", "a/deep/deeper/last.c", "b/x.c"};
    EXPECT_EQ(walk_all("src/", "*.c"), want);
    EXPECT_EQ(walk_all("src\\", "*.c"), want);
}

TEST_F(TreeWalkTest, PatternsAndTops) {
    struct Case {
        const char* top;
        const char* pattern;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"src/", "last.c", {"a/deep/deeper/last.c"}},  // a match in the deepest level only
        {"src/", "*.h", {"a/y.h"}},
        {"src/", ".*", {".hidden.c"}},  // a pattern that begins with '.' shows hidden files
        {"src/", "*.none", {}},
        {"missing/", "*.c", {}},  // a top that is not there holds nothing
        {"src/", "", {}},
        {"src/a/deep", "*.c", {"deeper/last.c"}},  // a top without its final separator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.top) + " " + c.pattern);
        EXPECT_EQ(walk_all(c.top, c.pattern), c.want);
    }
}

TEST_F(TreeWalkTest, CurrentDirectoryAndTheSkippedDirectory) {
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/src/a").c_str(), &st), 0);
    const std::vector<std::string> want = {"src/linkfile.c", "src/m.c", "src/z.c", "src/b/x.c"};
    const auto found = walk_all("", "*.c", FileId{st.st_dev, st.st_ino});
    // elsewhere/ comes first in byte order; src/a is never entered.
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0], "elsewhere/e.c");
    EXPECT_EQ(std::vector<std::string>(found.begin() + 1, found.end()), want);
}

// A directory swapped for something else after its parent was read is not entered:
// whatever now stands at its name, nothing below it is walked (the files of the
// directory moved away stay where they are).
TEST_F(TreeWalkTest, ADirectorySwappedAfterItWasListedIsNotEntered) {
    dir.mkdir("private");
    dir.write("private/secret.c", "x");
    const std::string b = dir.path() + "/src/b";
    const struct Case {
        const char* name;
        std::string swap;  // a shell command run once z.c is given
    } cases[] = {
        {"a link to a directory", "mv " + b + " " + b + ".old && ln -s ../private " + b},
        {"a file", "mv " + b + " " + b + ".old && touch " + b},
        {"another directory", "mv " + b + " " + b + ".old && mkdir " + b + " && cp " + dir.path() + "/private/secret.c " + b},
        {"nothing", "mv " + b + " " + b + ".old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeWalk walk;
        ASSERT_TRUE(start_tree_walk(walk, "src/", "*.c", std::nullopt));
        std::vector<std::string> found;
        TreeFile file;
        while (next_tree_file(walk, file)) {
            found.push_back(file.relative);
            if (file.relative == "z.c") {
                ASSERT_EQ(system(c.swap.c_str()), 0);
            }
        }
        EXPECT_EQ(walk.error, 0) << walk.error_path;
        EXPECT_EQ(found, (std::vector<std::string>{"linkfile.c", "m.c", "z.c", "a/y.c", "a/deep/deeper/last.c"}));
        ASSERT_EQ(system(("rm -rf " + b + " && mv " + b + ".old " + b).c_str()), 0);
    }
}

// A directory that cannot be read ends the walk with its path and reason.
TEST_F(TreeWalkTest, AnUnreadableDirectoryIsAnError) {
    ASSERT_EQ(chmod((dir.path() + "/src/b").c_str(), 0), 0);
    TreeWalk walk;
    ASSERT_TRUE(start_tree_walk(walk, "src/", "*.c", std::nullopt));
    // Root reads any directory: the walk goes on as a user whom permission bits bind.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    std::vector<std::string> found;
    TreeFile file;
    while (next_tree_file(walk, file)) found.push_back(file.relative);
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    chmod((dir.path() + "/src/b").c_str(), 0755);
    EXPECT_EQ(walk.error, EACCES);
    EXPECT_EQ(walk.error_path, "src/b/");
    EXPECT_EQ(found, (std::vector<std::string>{"linkfile.c", "m.c", "z.c", "a/y.c", "a/deep/deeper/last.c"}));
}

// A link to a file counts when it belongs to the running user or to the owner of the
// file it leads to; anybody else's link is left out like a hidden file.
TEST_F(TreeWalkTest, LinksToFilesOfOtherOwners) {
    if (geteuid() != 0) GTEST_SKIP() << "links of other users can only be made as root";
    constexpr uid_t kOther = 65534;
    dir.mkdir("links");
    dir.write("mine.c", "x");
    dir.write("theirs.c", "x");
    ASSERT_EQ(chown((dir.path() + "/theirs.c").c_str(), kOther, kOther), 0);
    const struct Case {
        const char* name;
        const char* target;
        uid_t owner;  // of the link
        bool followed;
    } cases[] = {
        {"a.c", "../mine.c", 0, true},        // the running user's own link
        {"b.c", "../mine.c", kOther, false},  // another user's link to the running user's file
        {"c.c", "../theirs.c", kOther, true},  // another user's link to that user's own file
        {"d.c", "../theirs.c", 0, true},
    };
    for (const Case& c : cases) {
        const std::string link = dir.path() + "/links/" + c.name;
        ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    }
    std::vector<std::string> want;
    for (const Case& c : cases)
        if (c.followed) want.push_back(c.name);
    EXPECT_EQ(walk_all("links/", "*.c"), want);
}

// A tree whose paths are far longer than the longest path the system takes is walked
// whole, one name at a time, holding a bounded number of directories open: at every
// level a chain goes on through A..., and B... holds a file, reached only once
// everything below A... is done.
TEST_F(TreeWalkTest, ATreeOfAnyDepth) {
    constexpr int kDepth = 150;
    const std::string a(40, 'A'), b(40, 'B');  // 150 levels make paths of some 6,000 bytes
    dir.mkdir("deep");
    int fd = open((dir.path() + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kDepth; ++level) {
        ASSERT_EQ(mkdirat(fd, a.c_str(), 0755), 0);
        ASSERT_EQ(mkdirat(fd, b.c_str(), 0755), 0);
        const int file = openat(fd, (b + "/f.c").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        close(file);
        const int next = openat(fd, a.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    close(fd);
    TreeWalk walk;
    ASSERT_TRUE(start_tree_walk(walk, "deep/", "*.c", std::nullopt));
    std::vector<std::string> found;
    std::size_t most_open = 0;
    TreeFile file;
    while (next_tree_file(walk, file)) {
        found.push_back(file.relative);
        most_open = std::max(most_open, walk.chain.open_count());
    }
    EXPECT_EQ(walk.error, 0) << walk.error_path.size();
    ASSERT_EQ(found.size(), std::size_t(kDepth));
    // The deepest B... first, the top's last.
    std::string deepest;
    for (int level = 0; level < kDepth - 1; ++level) deepest += a + "/";
    EXPECT_GT(deepest.size(), std::size_t(PATH_MAX));
    EXPECT_EQ(found.front(), deepest + b + "/f.c");
    EXPECT_EQ(found.back(), b + "/f.c");
    EXPECT_LE(most_open, walk.chain.most_open());
    EXPECT_LE(walk.chain.most_open(), DirectoryChain::kMostOpen);
}

}  // namespace
}  // namespace tvr
