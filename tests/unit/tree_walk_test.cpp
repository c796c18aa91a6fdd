// Walking a tree: order, what is never entered, and directories that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    std::string relative;
    while (next_tree_file(walk, relative)) found.push_back(relative);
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

// A directory that cannot be read ends the walk with its path and reason; here b/ has
// become a file after its parent was read.
TEST_F(TreeWalkTest, AnUnreadableDirectoryIsAnError) {
    TreeWalk walk;
    ASSERT_TRUE(start_tree_walk(walk, "src/", "*.c", std::nullopt));
    std::vector<std::string> found;
    std::string relative;
    while (next_tree_file(walk, relative)) {
        found.push_back(relative);
        if (relative == "z.c") {
            ASSERT_EQ(system(("rm -r " + dir.path() + "/src/b && touch " + dir.path() + "/src/b").c_str()), 0);
        }
    }
    EXPECT_EQ(walk.error, ENOTDIR);
    EXPECT_EQ(walk.error_path, "src/b/");
    EXPECT_EQ(found, (std::vector<std::string>{"linkfile.c", "m.c", "z.c", "a/y.c", "a/deep/deeper/last.c"}));
}

}  // namespace
}  // namespace tvr
