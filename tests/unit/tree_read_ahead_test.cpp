// A walk that takes its directories from threads reading ahead of it meets exactly what
// a walk on its own meets, in the same order, whatever the threads and the room they
// have; a directory swapped after it was read ahead is entered only as the walk would
// find it then; what is held ahead stays within its room.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "parallel/tree_read_ahead.h"
#include "platform/tree_walk.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

struct Walked {
    std::vector<std::string> files;
    int error = 0;
    std::string error_path;
};

// Every file the walk gives, with the read-ahead when threads is above 0. each, if
// given, is called at every file.
Walked walk_tree(const std::string& top, const std::string& pattern, unsigned threads, ReadAheadLimits limits = {},
                 IgnoreFiles* ignore = nullptr, const std::function<void(TreeReadAhead*)>& each = {}) {
    TreeWalk walk;
    std::unique_ptr<TreeReadAhead> ahead;
    if (threads > 0) {
        ahead = std::make_unique<TreeReadAhead>(walk, threads, limits);
        walk.ahead = ahead.get();
    }
    Walked walked;
    if (start_tree_walk(walk, top, pattern, std::nullopt, {}, ignore)) {
        TreeFile file;
        while (next_tree_file(walk, file)) {
            walked.files.push_back(file.relative);
            if (each) each(ahead.get());
        }
    }
    walked.error = walk.error;
    walked.error_path = walk.error_path;
    return walked;
}

class TreeReadAheadTest : public testing::Test {
protected:
    // A tree of random shape: directories of up to `wide` subdirectories, `deep` levels,
    // files of two kinds in each, hidden ones among them, an ignore file here and there.
    void random_tree(const std::string& top, unsigned seed, int wide, int deep) {
        std::mt19937 random(seed);
        dir.mkdir(top);
        grow(top, random, wide, deep);
    }
    void grow(const std::string& at, std::mt19937& random, int wide, int deep) {
        const int files = int(random() % 5);
        for (int i = 0; i < files; ++i) dir.write(at + "/f" + std::to_string(random() % 50) + (i % 2 ? ".c" : ".h"), "x");
        if (random() % 7 == 0) dir.write(at + "/.hidden.c", "x");
        if (random() % 6 == 0) dir.write(at + "/.ignore", "f1*\nd3/\n");
        if (deep == 0) return;
        const int dirs = int(random() % unsigned(wide + 1));
        for (int i = 0; i < dirs; ++i) {
            const std::string sub = at + (random() % 9 == 0 ? "/.d" : "/d") + std::to_string(random() % 12);
            if (dir.exists(sub)) continue;
            dir.mkdir(sub);
            grow(sub, random, wide, deep - 1);
        }
    }
    test::TempDir dir;
};

TVR_SUITE_LABEL(TreeReadAheadTest, "tsan");

TEST_F(TreeReadAheadTest, TheSameFilesInTheSameOrder) {
    const struct Shape {
        const char* name;
        int wide, deep;
    } shapes[] = {{"wide", 12, 2}, {"deep", 2, 9}, {"bushy", 5, 4}};
    const struct Room {
        unsigned threads;
        ReadAheadLimits limits;
    } rooms[] = {{1, {}}, {2, {}}, {8, {}}, {8, {1, 1 << 16}}, {3, {2, 4}}, {8, {5, 1 << 16}}, {4, {64, 3}}};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        for (const Shape& shape : shapes) {
            const std::string top = std::string(shape.name) + std::to_string(seed);
            random_tree(top, seed, shape.wide, shape.deep);
            for (const bool ignore : {false, true}) {
                IgnoreFiles files_alone, files_ahead;
                const Walked alone = walk_tree(top + "/", "*.c", 0, {}, ignore ? &files_alone : nullptr);
                ASSERT_EQ(alone.error, 0);
                for (const Room& room : rooms) {
                    SCOPED_TRACE(testing::Message() << top << (ignore ? " with ignore files" : "") << ", "
                                                    << room.threads << " threads, room for " << room.limits.listings
                                                    << " listings and " << room.limits.names << " names");
                    IgnoreFiles files;
                    const Walked ahead = walk_tree(top + "/", "*.c", room.threads, room.limits, ignore ? &files : nullptr);
                    EXPECT_EQ(ahead.error, 0) << ahead.error_path;
                    EXPECT_EQ(ahead.files, alone.files);
                }
            }
        }
    }
}

// However slowly the walk goes, what is read ahead of it stays within its room.
TEST_F(TreeReadAheadTest, WhatIsHeldStaysWithinItsRoom) {
    random_tree("wide", 7, 12, 3);
    const ReadAheadLimits limits{4, 40};
    const Walked alone = walk_tree("wide/", "*", 0);
    std::size_t most = 0;
    const Walked ahead = walk_tree("wide/", "*", 8, limits, nullptr, [&](TreeReadAhead* a) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the threads get ahead
        most = std::max(most, a->listings_read());
        EXPECT_LE(a->listings_read(), limits.listings);
    });
    EXPECT_EQ(ahead.files, alone.files);
    EXPECT_GT(most, 0u);
}

// Listings that give up their descriptors (for the walk to open other files) are
// entered again by name.
TEST_F(TreeReadAheadTest, ListingsThatGaveUpTheirDirectories) {
    random_tree("bushy", 3, 5, 4);
    const Walked alone = walk_tree("bushy/", "*", 0);
    const Walked ahead = walk_tree("bushy/", "*", 4, {}, nullptr, [](TreeReadAhead* a) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        while (a->make_room()) {
        }
    });
    EXPECT_EQ(ahead.files, alone.files);
}

// A directory read ahead and then swapped for a link, for another directory or for
// nothing, before the walk comes to it: the walk enters what stands at its name then,
// as a walk on its own would, and nothing through the link. Without the look again (as
// the counting pass has it), the directory is entered as it was read, by descriptors.
TEST_F(TreeReadAheadTest, ADirectorySwappedAfterItWasReadAhead) {
    for (const char* d : {"src", "src/a", "src/b", "private"}) dir.mkdir(d);
    dir.write("src/first.c", "x");
    dir.write("src/a/y.c", "x");
    dir.write("src/b/x.c", "x");
    dir.write("private/secret.c", "x");
    const std::string b = dir.path() + "/src/b";
    const struct Case {
        const char* name;
        std::string swap;
        bool recheck;
        std::vector<std::string> want;
    } cases[] = {
        {"a link to a directory", "mv " + b + " " + b + ".old && ln -s ../private " + b, true, {"first.c", "a/y.c"}},
        {"another directory", "mv " + b + " " + b + ".old && mkdir " + b + " && touch " + b + "/new.c", true,
         {"first.c", "a/y.c"}},
        {"nothing", "mv " + b + " " + b + ".old", true, {"first.c", "a/y.c"}},
        {"a link, as read", "mv " + b + " " + b + ".old && ln -s ../private " + b, false,
         {"first.c", "a/y.c", "b/x.c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeWalk walk;
        walk.recheck_ahead = c.recheck;
        TreeReadAhead ahead(walk, 2);
        walk.ahead = &ahead;
        ASSERT_TRUE(start_tree_walk(walk, "src/", "*.c", std::nullopt));
        std::vector<std::string> found;
        TreeFile file;
        while (next_tree_file(walk, file)) {
            found.push_back(file.relative);
            if (file.relative == "first.c") {
                // Both subdirectories are read ahead by now.
                for (int i = 0; i < 200 && ahead.listings_read() < 2; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(ahead.listings_read(), 2u);
                ASSERT_EQ(system(c.swap.c_str()), 0);
            }
        }
        EXPECT_EQ(walk.error, 0) << walk.error_path;
        EXPECT_EQ(found, c.want);
        ASSERT_EQ(system(("rm -rf " + b + " && mv " + b + ".old " + b).c_str()), 0);
    }
}

// A directory that cannot be read ends the walk where the walk on its own ends it, with
// the same path and reason.
TEST_F(TreeReadAheadTest, AnUnreadableDirectoryEndsTheWalkWhereItWould) {
    random_tree("tree", 5, 4, 3);
    dir.mkdir("tree/d5");
    dir.mkdir("tree/d5/locked");
    dir.write("tree/d5/locked/inside.c", "x");
    dir.write("tree/d5/z.c", "x");
    ASSERT_EQ(chmod((dir.path() + "/tree/d5/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the way to the tree is open to all
    // Root reads any directory: the walks go on as a user whom permission bits bind.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    const Walked alone = walk_tree("tree/", "*.c", 0);
    const Walked ahead = walk_tree("tree/", "*.c", 8);
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    chmod((dir.path() + "/tree/d5/locked").c_str(), 0755);
    EXPECT_EQ(alone.error, EACCES);
    EXPECT_EQ(alone.error_path, "tree/d5/locked/");
    EXPECT_EQ(ahead.error, alone.error);
    EXPECT_EQ(ahead.error_path, alone.error_path);
    EXPECT_EQ(ahead.files, alone.files);
}

}  // namespace
}  // namespace tvr
