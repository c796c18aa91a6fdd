// Whole runs that change their files in place (-i): all or nothing, whatever fails
// and wherever it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "support/inode_flags.h"
#include "support/fault_streams.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::change_flags;

using test::RunOutcome;
using test::run_line_mode;

// Before the first read of its file, does something to the files of the run: another
// program at work beside it.
class MeddlingSource : public ByteSource {
public:
    MeddlingSource(ByteSource& file, std::function<void()> meddle) : file_(file), meddle_(std::move(meddle)) {}

    long long read(std::uint8_t* into, std::size_t n) override {
        once();
        return file_.read(into, n);
    }
    void ask(std::uint8_t* into, std::size_t n) override {
        once();
        file_.ask(into, n);
    }
    long long take() override { return file_.take(); }
    bool seek(std::uint64_t offset) override { return file_.seek(offset); }
    int error() const override { return file_.error(); }

private:
    void once() {
        if (meddle_) meddle_();
        meddle_ = nullptr;
    }
    ByteSource& file_;
    std::function<void()> meddle_;
};

// Appends to name when the file `only` (from 1) is first read, in its second pass: the
// first only looks for a replacement.
test::SourceAround appending_to(const std::string& name, std::uint64_t only) {
    auto passes = std::make_shared<int>(0);
    return [=](ByteSource& file, std::uint64_t number) -> std::unique_ptr<ByteSource> {
        if (number != only || ++*passes != 2) return nullptr;
        return std::make_unique<MeddlingSource>(file, [name] { std::ofstream(name, std::ios::app) << "more foo"; });
    };
}

// Opens name for writing when the file `only` is first read in its second pass, and
// keeps it open until the test ends: another program that may write it at any moment.
test::SourceAround opening_for_writing(const std::string& name, std::uint64_t only) {
    struct Held {
        int fd = -1;
        ~Held() {
            if (fd >= 0) close(fd);
        }
    };
    auto held = std::make_shared<Held>();
    auto passes = std::make_shared<int>(0);
    return [=](ByteSource& file, std::uint64_t number) -> std::unique_ptr<ByteSource> {
        if (number != only || ++*passes != 2) return nullptr;
        return std::make_unique<MeddlingSource>(file, [=] { held->fd = open(name.c_str(), O_WRONLY | O_CLOEXEC); });
    };
}

// Does something to the files of the run when the file `only` (from 1) is first read:
// another program at work while the files before it wait to be renamed.
test::SourceAround meddling_at(std::uint64_t only, std::function<void()> meddle) {
    auto done = std::make_shared<bool>(false);
    return [=](ByteSource& file, std::uint64_t number) -> std::unique_ptr<ByteSource> {
        if (number != only || *done) return nullptr;
        *done = true;
        return std::make_unique<MeddlingSource>(file, meddle);
    };
}


class InPlaceRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("A.TXT", "foo one\n");
        dir.write("B.TXT", "two foo\n");
        dir.write("C.TXT", "nothing\n");
    }
    // Each file's name, content and inode: a file replaced has another inode.
    std::string snapshot() const {
        std::string all;
        for (const std::string& name : dir.list(".")) {
            struct stat st;
            if (lstat(name.c_str(), &st) == 0)
                all += name + "=" + (S_ISREG(st.st_mode) ? dir.read(name) : "") + "@" + std::to_string(st.st_ino) + ";";
        }
        return all;
    }
    test::TempDir dir;
};

TVR_RUN_SUITE(InPlaceRunTest);

TVR_SUITE_LABEL(InPlaceRunTest, "tsan");

TEST_F(InPlaceRunTest, EachWayOfMakingTheNewContent) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "without a name" : "with a temporary name");
        dir.write("A.TXT", "foo one\n");
        dir.write("B.TXT", "two foo\n");
        RunHooks hooks;
        hooks.unnamed_copies = unnamed;
        const RunOutcome r = run_line_mode({"-i", "-sfoo", "-rbar", "*.TXT"}, {}, hooks);
        EXPECT_EQ(r.status, 0) << r.backend->error;
        EXPECT_EQ(r.backend->output,
                  "In-place replacement turned on.\n"
                  "Search  string is 'foo'.\nReplace string is 'bar'.\nThere are 3 files to search.\n\n"
                  "Searching file -->A.TXT              1 replacement\n"
                  "Searching file -->B.TXT              1 replacement\n"
                  "Searching file -->C.TXT              0 replacements\n"
                  "Total: 2 replacements in 2 of 3 files.\n");
        EXPECT_EQ(dir.read("A.TXT"), "bar one\n");
        EXPECT_EQ(dir.read("B.TXT"), "two bar\n");
        EXPECT_EQ(dir.list("."), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    }
}

// Whatever fails before the renames, every input stays as it was and no new content is
// left beside it; the run ends in the error box with the reason.
TEST_F(InPlaceRunTest, AFailureLeavesEveryInputAsItWas) {
    struct Case {
        const char* name;
        RunHooks hooks;
        std::string error;
    };
    const auto with = [](test::SourceAround source, test::SinkAround sink) {
        RunHooks h;
        h.streams = test::streams_around(std::move(source), std::move(sink));
        return h;
    };
    const auto disk_failing = [] {
        RunHooks h;
        h.disk = test::failing_disk([](const std::string& name) { return name == "B.TXT" ? EIO : 0; });
        return h;
    };
    const Case cases[] = {
        {"the second file cannot be read", with(test::failing_reads(3, 2), nullptr),
         "[Error Message] error reading input file.\n"},
        {"the second new content cannot be written", with(nullptr, test::failing_writes(3, 2)),
         "[Error Message] error writing output file.\n"},
        {"the second new content cannot be put on the disk", disk_failing(),
         "[Error Message] error writing output file.\ntvr: B.TXT: Input/output error\n"},
        {"the second file changes while it is read", with(appending_to("B.TXT", 2), nullptr),
         "[Error Message] Input file changed during the run: B.TXT.\n"},
        {"the first file changes after it was read", with(appending_to("A.TXT", 2), nullptr),
         "[Error Message] Input file changed during the run: A.TXT.\n"},
        // Last: it stays open until the end.
        {"the second file is opened for writing while it is read", with(opening_for_writing("B.TXT", 2), nullptr),
         "[Error Message] Input file changed during the run: B.TXT.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("A.TXT", "foo one\n");
        dir.write("B.TXT", "two foo\n");
        const std::string before = snapshot();
        const bool meddles = std::string(c.name).find("changes") != std::string::npos;
        const RunOutcome r = run_line_mode({"-i", "-sfoo", "-rbar", "*.TXT"}, {}, c.hooks);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.backend->error, c.error);
        if (meddles) {
            // Only what the other program did.
            EXPECT_EQ(dir.list("."), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
            EXPECT_EQ(dir.read("A.TXT").substr(0, 8), "foo one\n");
            EXPECT_EQ(dir.read("B.TXT").substr(0, 8), "two foo\n");
        } else {
            EXPECT_EQ(snapshot(), before);
        }
    }
}

// Many new contents go on the disk while the run goes on, in batches: a batch's failure
// is still told at the first file in the run's order that failed, with nothing replaced.
TEST_F(InPlaceRunTest, AFailedSyncAmongManyReplacesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> failing;
        const char* told;
    };
    const Case cases[] = {
        {"one early", {"F010.TXT"}, "F010.TXT"},
        {"one late", {"F190.TXT"}, "F190.TXT"},
        {"an early and a late one", {"F170.TXT", "F020.TXT"}, "F020.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 200; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%03d.TXT", i);
            dir.write(name, "a foo\n");
        }
        const std::string before = snapshot();
        RunHooks h;
        h.disk = test::failing_disk([&c](const std::string& name) {
            for (const std::string& f : c.failing)
                if (name == f) return EIO;
            return 0;
        });
        const RunOutcome r = run_line_mode({"-i", "-sfoo", "-rbar", "*.TXT"}, {}, h);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.backend->error,
                  "[Error Message] error writing output file.\ntvr: " + std::string(c.told) + ": Input/output error\n");
        EXPECT_EQ(snapshot(), before);
    }
}

// Whatever fails among the renames, the inputs renamed before it are put back, each the
// very file it was, and nothing is left beside them; where the file system cannot swap
// two names, each input keeps a second name until every rename is done.
TEST_F(InPlaceRunTest, ARenameThatFailsPutsBackTheInputsBeforeIt) {
    struct Case {
        const char* name;
        bool swaps;
        const char* rename_fails;     // the input whose rename fails
        const char* directory_fails;  // the input whose directory cannot be put on the disk
        std::string error;            // empty: the run ends normally
    };
    const std::string io = "[Error Message] error writing output file.\ntvr: ";
    const Case cases[] = {
        {"the second swap fails", true, "B.TXT", nullptr, io + "B.TXT: Input/output error\n"},
        {"the last swap fails", true, "C.TXT", nullptr, io + "C.TXT: Input/output error\n"},
        {"without swaps, the second rename fails", false, "B.TXT", nullptr, io + "B.TXT: Input/output error\n"},
        {"without swaps, the last rename fails", false, "C.TXT", nullptr, io + "C.TXT: Input/output error\n"},
        {"the directory cannot be put on the disk", true, nullptr, "A.TXT", io + "A.TXT: Input/output error\n"},
        {"without swaps, the directory cannot be put on the disk", false, nullptr, "A.TXT",
         io + "A.TXT: Input/output error\n"},
        {"every swap made", true, nullptr, nullptr, ""},
        {"without swaps, every rename made", false, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("A.TXT", "foo one\n");
        dir.write("B.TXT", "two foo\n");
        dir.write("C.TXT", "foo three\n");
        const std::string before = snapshot();
        auto disk = std::make_shared<test::FailingRenames>();
        disk->swaps = c.swaps;
        const std::string renames = c.rename_fails ? c.rename_fails : "", directories = c.directory_fails ? c.directory_fails : "";
        disk->renames = [renames](const std::string& name) { return name == renames ? EIO : 0; };
        disk->directories = [directories](const std::string& name) { return name == directories ? EIO : 0; };
        RunHooks hooks;
        hooks.disk = disk;
        const RunOutcome r = run_line_mode({"-q", "-i", "-sfoo", "-rbar", "*.TXT"}, {}, hooks);
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.backend->error;
            EXPECT_EQ(dir.read("A.TXT") + dir.read("B.TXT") + dir.read("C.TXT"), "bar one\ntwo bar\nbar three\n");
            EXPECT_EQ(dir.list("."), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.backend->error, c.error);
            EXPECT_EQ(snapshot(), before);  // the same files under the same names, nothing beside them
        }
    }
}

// A flag set on a directory while the run was reading (a rename there is then refused)
// ends the run at that directory's rename with the input renamed before it put back.
TEST_F(InPlaceRunTest, AFlagSetMeanwhilePutsBackTheInputsRenamed) {
    for (const char* d : {"d1", "d2", "d3"}) {
        dir.mkdir(d);
        dir.write(std::string(d) + "/A.TXT", "foo " + std::string(d) + "\n");
    }
    if (!change_flags(dir.path() + "/d2", FS_APPEND_FL, true)) GTEST_SKIP() << "no append-only flag here";
    ASSERT_TRUE(change_flags(dir.path() + "/d2", FS_APPEND_FL, false));
    struct stat first;
    ASSERT_EQ(lstat("d1/A.TXT", &first), 0);
    RunHooks hooks;
    hooks.threads = 1;  // d2's file is staged before d3's is read
    hooks.streams = test::streams_around(
        meddling_at(3, [this] { EXPECT_TRUE(change_flags(dir.path() + "/d2", FS_APPEND_FL, true)); }));
    const RunOutcome r = run_line_mode({"-q", "-i", "-sfoo", "-rbar", "d1/A.TXT", "d2/A.TXT", "d3/A.TXT"}, {}, hooks);
    change_flags(dir.path() + "/d2", FS_APPEND_FL, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.backend->error, "[Error Message] error writing output file.\ntvr: d2/A.TXT: Operation not permitted\n");
    struct stat now;
    ASSERT_EQ(lstat("d1/A.TXT", &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino);
    EXPECT_EQ(dir.read("d1/A.TXT"), "foo d1\n");
    EXPECT_EQ(dir.read("d2/A.TXT"), "foo d2\n");
    EXPECT_EQ(dir.read("d3/A.TXT"), "foo d3\n");
    EXPECT_EQ(dir.list("d1"), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(dir.list("d3"), std::vector<std::string>{"A.TXT"});
}

// A directory moved away while its files wait to be renamed, another put in its place,
// is found out when it is reached again the way it was first reached: nothing is
// replaced, neither in the directory moved nor in the new one.
TEST_F(InPlaceRunTest, ADirectorySwappedMeanwhileReplacesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string swapped;  // the directory of the first file
    };
    const Case cases[] = {
        {"the directory of a file specification", {"-q", "-i", "-sfoo", "-rbar", "top/a/A.TXT", "top/b/B.TXT"}, "top/a"},
        {"a directory of a tree", {"-q", "-t", "-i", "-sfoo", "-rbar", "top/*.TXT"}, "top/a"},
        {"a directory below a directory of a tree", {"-q", "-t", "-i", "-sfoo", "-rbar", "top/*.TXT"}, "top/a/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system("rm -rf top"), 0);
        dir.mkdir("top");
        dir.mkdir("top/a");
        dir.mkdir("top/a/c");
        dir.mkdir("top/b");
        const std::string first = c.swapped + "/A.TXT";
        dir.write(first, "foo one\n");
        dir.write("top/b/B.TXT", "two foo\n");
        RunHooks hooks;
        hooks.threads = 1;  // the first file is staged before the second is read
        const std::string moved = c.swapped + ".old";
        hooks.streams = test::streams_around(meddling_at(2, [&] {
            ASSERT_EQ(rename(c.swapped.c_str(), moved.c_str()), 0);
            std::system(("mkdir -p " + c.swapped).c_str());
            dir.write(first, "foo new\n");
        }));
        const RunOutcome r = run_line_mode(c.args, {}, hooks);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.backend->error, "[Error Message] Input file changed during the run: " + first + ".\n");
        EXPECT_EQ(dir.read(moved + "/A.TXT"), "foo one\n");
        EXPECT_EQ(dir.read(first), "foo new\n");
        EXPECT_EQ(dir.read("top/b/B.TXT"), "two foo\n");
        for (const std::string& where : {moved, c.swapped, std::string("top/b")})
            for (const std::string& name : dir.list(where)) EXPECT_EQ(name.rfind(".tvr-", 0), std::string::npos) << where;
    }
}

// A file met again, by the same name or another, is changed once and its new content
// made once; its later meetings count as files without a replacement, as before.
TEST_F(InPlaceRunTest, AFileMetAgainIsMadeOnce) {
    std::string list;
    for (int i = 0; i < 50; ++i) list += i % 2 ? "A.TXT\n" : "./A.TXT\n";
    dir.write("LIST", list);
    auto made = std::make_shared<std::atomic<int>>(0);
    RunHooks hooks;
    hooks.streams = test::streams_around(nullptr, [made](ByteSink&, std::uint64_t) -> std::unique_ptr<ByteSink> {
        ++*made;
        return nullptr;
    });
    const RunOutcome r = run_line_mode({"-q", "-i", "-sfoo", "-rfoo foo", "--files-from=LIST"}, {}, hooks);
    EXPECT_EQ(r.status, 0) << r.backend->error;
    EXPECT_EQ(r.backend->output, "Searching file -->./A.TXT            1 replacement\n"
                                 "Total: 1 replacement in 1 of 50 files.\n");
    EXPECT_EQ(dir.read("A.TXT"), "foo foo one\n");
    // Workers that meet it at the same moment may each begin it; no more.
    const unsigned threads = test::test_thread_count();
    EXPECT_LE(made->load(), int(threads ? threads : 8));
    EXPECT_GE(made->load(), 1);
}

}  // namespace
}  // namespace tvr
