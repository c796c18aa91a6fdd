// Whole runs that change their files in place (-i): all or nothing, whatever fails
// and wherever it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "support/fault_streams.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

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

}  // namespace
}  // namespace tvr
