// Trees in a repository: a walk leaves alone what the tree's ignore files exclude (an
// ignored build/ and node_modules/ neither counted nor touched), while flat file
// specifications and lists are taken as given; --no-ignore walks everything; an ignore
// file that cannot be read ends the run before anything is written. And deep trees
// under a tight limit on open files, in both passes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

class IgnoreFilesProgram : public test::ProgramTest {
protected:
    // A web project made a git repository at repo/: its build output, dependencies and
    // logs ignored, one log kept.
    void SetUp() override {
        ProgramTest::SetUp();
        for (const char* d : {"repo", "repo/src", "repo/build", "repo/node_modules", "repo/node_modules/lib", "repo/web",
                              "repo/web/dist"})
            dir.mkdir(d);
        for (const char* f : {"repo/src/app.js", "repo/src/util.js", "repo/build/app.js", "repo/node_modules/lib/index.js",
                              "repo/debug.log", "repo/keep.log", "repo/web/page.js", "repo/web/dist/bundle.js"})
            dir.write(f, "foo\n");
        dir.write("repo/.gitignore", "build/\nnode_modules/\n*.log\n!keep.log\n");
        dir.write("repo/web/.gitignore", "/dist/\n");
        const std::string init = "cd '" + dir.path() + "/repo' && HOME=/nonexistent GIT_CONFIG_NOSYSTEM=1 git init -q . 2>&1";
        git = std::system(init.c_str()) == 0;
    }
    // Every file below repo whose content the run changed.
    std::vector<std::string> changed() const {
        std::vector<std::string> found;
        for (const char* f : kAll)
            if (dir.read(std::string("repo/") + f) != "foo\n") found.push_back(f);
        return found;
    }
    static constexpr const char* kAll[] = {"build/app.js", "debug.log",   "keep.log",         "node_modules/lib/index.js",
                                           "src/app.js",   "src/util.js", "web/dist/bundle.js", "web/page.js"};
    bool git = false;
};

// With -o, -i and --diff, the walk meets only the files git does not ignore: only they
// are counted, copied, changed or shown.
TEST_F(IgnoreFilesProgram, WalksLeaveIgnoredFilesAlone) {
    if (!git) GTEST_SKIP() << "git is not installed";
    const std::vector<std::string> walked = {"keep.log", "src/app.js", "src/util.js", "web/page.js"};
    {
        SCOPED_TRACE("-o");
        const ProcessResult r = run({"-n", "-t", "-sfoo", "-rbar", "-oOUT", "repo/*"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("There are 4 files to search."), std::string::npos) << r.out;
        for (const std::string& f : walked) EXPECT_EQ(dir.read("OUT/" + f), "bar\n") << f;
        EXPECT_EQ(dir.list("OUT"), (std::vector<std::string>{"keep.log", "src", "web"}));
        EXPECT_EQ(dir.list("OUT/web"), std::vector<std::string>{"page.js"});
    }
    {
        SCOPED_TRACE("--diff");
        const ProcessResult r = run({"-n", "-t", "-sfoo", "-rbar", "--diff", "repo/*"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> shown;
        for (std::size_t at = r.out.find("+++ b/"); at != std::string::npos; at = r.out.find("+++ b/", at + 1))
            shown.push_back(r.out.substr(at + 11, r.out.find('\n', at) - at - 11));  // after "+++ b/repo/"
        EXPECT_EQ(shown, walked);
        EXPECT_NE(r.err.find("Total: 4 replacements in 4 of 4 files."), std::string::npos) << r.err;
        EXPECT_EQ(changed(), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("-i");
        const ProcessResult r = run({"-n", "-q", "-t", "-i", "-sfoo", "-rbar", "repo/*"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Total: 4 replacements in 4 of 4 files."), std::string::npos) << r.out;
        EXPECT_EQ(changed(), walked);
    }
}

// --no-ignore walks every file but the hidden ones, wherever it stands before "--";
// after it, it is a file specification.
TEST_F(IgnoreFilesProgram, NoIgnoreWalksEverything) {
    if (!git) GTEST_SKIP() << "git is not installed";
    const struct Case {
        std::vector<std::string> args;
        const char* count;
    } cases[] = {
        {{"--no-ignore", "-n", "-t", "-sfoo", "-rbar", "--diff", "repo/*"}, "8 of 8 files"},
        {{"-n", "-t", "-sfoo", "-rbar", "--diff", "repo/*", "--no-ignore"}, "8 of 8 files"},
        {{"-n", "-t", "-sfoo", "-rbar", "--diff", "repo/*"}, "4 of 4 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("replacements in ") + c.count + "."), std::string::npos) << r.err;
    }
    const ProcessResult after = run({"-n", "-t", "-sfoo", "-rbar", "--diff", "repo/*", "--", "--no-ignore"});
    EXPECT_EQ(after.status, 1);
    EXPECT_NE(after.err.find("No files match '--NO-IGNORE'."), std::string::npos) << after.err;
}

// The user chose the files of a flat specification or a list: the ignore files do not
// apply to them. A tree whose top the repository ignores holds no files.
TEST_F(IgnoreFilesProgram, FlatSpecificationsAndListsAreTakenAsGiven) {
    if (!git) GTEST_SKIP() << "git is not installed";
    dir.write("list", "repo/node_modules/lib/index.js\nrepo/debug.log\n");
    const ProcessResult r = run({"-n", "-q", "-i", "-sfoo", "-rbar", "repo/build/*.js", "--files-from=list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(changed(), (std::vector<std::string>{"build/app.js", "debug.log", "node_modules/lib/index.js"}));
    const ProcessResult tree = run({"-n", "-t", "-sfoo", "-rbar", "--diff", "repo/node_modules/*.js"});
    EXPECT_EQ(tree.status, 1);
    EXPECT_EQ(tree.err, "[Error Message] No files match 'REPO/NODE_MODULES/*.JS'.\n");
}

// An ignore file that is there but cannot be read ends the run with the no-match
// message and its reason line, before any file is changed; --no-ignore reads none.
TEST_F(IgnoreFilesProgram, AnUnreadableIgnoreFileEndsTheRunBeforeAnythingIsWritten) {
    if (!git) GTEST_SKIP() << "git is not installed";
    if (!test::other_user_can_work_in(dir.path(), program)) GTEST_SKIP() << "cannot run as another user here";
    if (geteuid() == 0) {
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir.path() + "/repo'").c_str()), 0);
    }
    ASSERT_EQ(chmod((dir.path() + "/repo/web/.gitignore").c_str(), 0), 0);
    ProcessOptions o;
    o.as_other_user = true;
    const ProcessResult r = run({"-n", "-t", "-i", "-sfoo", "-rbar", "repo/*.js"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[Error Message] No files match 'REPO/*.JS'.\ntvr: repo/web/.gitignore: Permission denied\n");
    EXPECT_EQ(changed(), std::vector<std::string>{});
    const ProcessResult whole = run({"-n", "-q", "-t", "-i", "--no-ignore", "-sfoo", "-rbar", "repo/*.js"}, o);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(changed().size(), 6u);
}

// Makes a chain of depth directories "d" below top, with x.txt in each and at the top.
void deep_tree(const std::string& top, int depth) {
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; fd >= 0; ++level) {
        const int file = openat(fd, "x.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(file, "foo", 3), 3);
        close(file);
        if (level == depth) break;
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    close(fd);
}

// The file at the end of a chain of "d" directories depth deep below base.
std::string read_deep(const std::string& base, int depth) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < depth; ++i) {
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(fd);
        fd = next;
    }
    const int file = fd >= 0 ? openat(fd, "x.txt", O_RDONLY) : -1;
    if (fd >= 0) close(fd);
    char buf[16];
    const ssize_t n = file >= 0 ? read(file, buf, sizeof buf) : -1;
    if (file >= 0) close(file);
    return n < 0 ? "<missing>" : std::string(buf, std::size_t(n));
}

// A deep tree under a tight limit on open files: the directories the walk holds, those
// its copies go into and those that copies in the making hold all share the limit, and
// a directory is read through a descriptor of its own. Those above are closed and opened
// again as need be, in the counting pass and in the copying pass, with every thread
// count.
TEST_F(IgnoreFilesProgram, DeepTreesUnderATightLimitOnOpenFiles) {
    const struct Case {
        int depth, limit;
        const char* output;
    } cases[] = {
        {200, 40, "-oOUT200"},  // failed in the counting pass
        {400, 100, "-oOUT400"},  // failed in the copying pass, with copies in the making
        {400, 100, "--diff"},
        {400, 160, "-oOUT400B"},
        {400, 520, "-oOUT400C"},  // room enough for the directories read ahead of the walk
        {400, 520, "--diff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " levels, " << c.limit << " open files, " << c.output);
        const std::string top = "top" + std::to_string(c.depth);
        if (!dir.exists(top)) deep_tree(dir.path() + "/" + top, c.depth);
        ProcessOptions o;
        o.open_files_limit = c.limit;
        o.timeout_seconds = 300;
        const ProcessResult r = run({"-n", "-t", "-sfoo", "-rbar", c.output, top + "/*.txt"}, o);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
        if (r.status != 0) continue;
        const std::string count = std::to_string(c.depth + 1);
        if (std::string(c.output) == "--diff") {
            EXPECT_NE(r.err.find("Total: " + count + " replacements in " + count + " of " + count + " files."),
                      std::string::npos);
        } else {
            EXPECT_NE(r.out.find("There are " + count + " files to search."), std::string::npos);
            EXPECT_EQ(read_deep(dir.path() + "/" + std::string(c.output).substr(2), c.depth), "bar");
            EXPECT_EQ(read_deep(dir.path() + "/" + std::string(c.output).substr(2), 0), "bar");
        }
    }
}

}  // namespace
}  // namespace tvr
