// Files rewritten on several threads: whatever the number of threads, a run shows the
// same lines, names the same copies in the same order and ends at the same failure as
// a run that rewrites one file at a time.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "platform/signals.h"
#include "support/fault_streams.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;
using test::run_line_mode;

constexpr unsigned kThreadCounts[] = {1, 2, 8};

// Each thread count, with every file copied as a small one is, and as a large one is
// (read, searched and written at once).
struct ThreadWay {
    unsigned threads;
    bool overlap;
};
constexpr ThreadWay kThreadWays[] = {{1, false}, {1, true}, {2, false}, {2, true}, {8, false}, {8, true}};

testing::Message describe(const ThreadWay& way) {
    return testing::Message() << way.threads << " threads" << (way.overlap ? ", each file overlapped" : "");
}

std::string number_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    return name;
}

class PipelineTest : public ::testing::Test {
protected:
    // 50 files, each with its own text and one match; a few are larger than a block.
    void SetUp() override {
        dir.mkdir("IN");
        for (int i = 1; i <= 50; ++i) dir.write("IN/" + number_name(i), content(i, "foo"));
    }
    static std::string content(int i, const std::string& word) {
        const std::size_t filler = i % 7 == 0 ? 300000 : 100 * std::size_t(i);
        return "file " + std::to_string(i) + " " + word + "\n" + std::string(filler, char('a' + i % 26));
    }
    // Every entry of OUT with its content, temporary files included.
    std::string listing(const std::string& where = "OUT") const {
        std::string all;
        for (const std::string& name : dir.list(where)) {
            struct stat st;
            const std::string path = dir.path() + "/" + where + "/" + name;
            if (lstat(path.c_str(), &st) != 0) continue;
            all += name + (S_ISREG(st.st_mode) ? "=" + std::to_string(std::hash<std::string>()(dir.read(where + "/" + name))) : "") + ";";
        }
        return all;
    }
    void clear_output() const {
        for (const std::string& name : dir.list("OUT")) {
            const std::string path = dir.path() + "/OUT/" + name;
            if (unlink(path.c_str()) != 0) rmdir(path.c_str());
        }
    }
    test::TempDir dir;
};

// The lines, the box and the copies of a run, to compare runs with each other.
struct Seen {
    int status;
    std::string output, error, copies;
};

// A run on several threads shows and leaves what the run one at a time did.
void expect_same_run(const Seen& seen, const Seen& one_at_a_time) {
    EXPECT_EQ(seen.status, one_at_a_time.status);
    EXPECT_EQ(seen.output, one_at_a_time.output);
    EXPECT_EQ(seen.error, one_at_a_time.error);
    EXPECT_EQ(seen.copies, one_at_a_time.copies);
}

TVR_RUN_SUITE(PipelineTest);

TVR_SUITE_LABEL(PipelineTest, "tsan");

TEST_F(PipelineTest, AFailureInTheMiddleEndsTheRunWhereOneAtATimeEndsIt) {
    dir.mkdir("OUT");
    struct Case {
        const char* name;
        std::function<void(RunHooks&)> hooks;
        std::function<void(const test::TempDir&)> setup;
        std::string error;
    };
    // A case's hooks make its fault, which strikes the 3rd file only.
    const Case cases[] = {
        {"read error at once", [](RunHooks& h) { h.streams = test::streams_around(test::failing_reads(0, 3)); }, nullptr,
         "[Error Message] error reading input file.\n"},
        {"read error after some bytes",
         [](RunHooks& h) {
             h.streams = test::streams_around(test::failing_reads(100, 3));
             h.block_size = 7;
         },
         nullptr, "[Error Message] error reading input file.\n"},
        {"write error", [](RunHooks& h) { h.streams = test::streams_around({}, test::failing_writes(5, 3)); }, nullptr,
         "[Error Message] error writing output file.\n"},
        {"the disk fails to keep a copy that replaces a file", 
         [](RunHooks& h) { h.disk = test::failing_disk([](const std::string& name) { return name == "IN/F03.TXT" ? EIO : 0; }); },
         [](const test::TempDir& d) { d.write("OUT/F03.TXT", "earlier copy"); },
         "[Error Message] error writing output file.\ntvr: OUT/F03.TXT: Input/output error\n"},
        {"a directory where the copy goes", nullptr, [](const test::TempDir& d) { d.mkdir("OUT/F03.TXT"); },
         "[Error Message] error opening output file.\ntvr: OUT/F03.TXT: Is a directory\n"},
        {"the copy would be the input itself", nullptr,
         [](const test::TempDir& d) { link((d.path() + "/IN/F03.TXT").c_str(), (d.path() + "/OUT/F03.TXT").c_str()); },
         "[Error Message] Output file is the input file itself.\n"},
        {"an input that cannot be opened", nullptr, [](const test::TempDir& d) { chmod((d.path() + "/IN/F03.TXT").c_str(), 0); },
         "[Error Message] error opening input file.\ntvr: IN/F03.TXT: Permission denied\n"},
    };
    const std::string header =
        "Output directory exists...\n"
        "Search  string is 'foo'.\n"
        "Replace string is 'bar'.\n"
        "There are 50 files to search.\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "an input that cannot be opened" && geteuid() == 0) continue;  // root reads it
        std::optional<Seen> one_at_a_time;
        for (const ThreadWay way : kThreadWays) {
            SCOPED_TRACE(describe(way));
            clear_output();
            if (c.setup) c.setup(dir);
            RunHooks hooks;
            hooks.threads = way.threads;
            if (way.overlap) hooks.overlap_from = 0;
            if (c.hooks) c.hooks(hooks);
            const RunOutcome r = run_line_mode({"-sfoo", "-rbar", "-oOUT", "IN/*.TXT"}, {}, hooks);
            const Seen seen{r.status, r.backend->output, r.backend->error, listing()};
            if (std::string(c.name).find("replaces") != std::string::npos) {
                EXPECT_EQ(dir.read("OUT/F03.TXT"), "earlier copy");  // a failed copy leaves the earlier one
            }
            if (!one_at_a_time) {
                // Files 1 and 2 are done and named, the third one's line has no count.
                EXPECT_EQ(seen.status, 1);
                EXPECT_EQ(seen.output, header +
                                           "Searching file -->F01.TXT            1 replacement\n"
                                           "Searching file -->F02.TXT            1 replacement\n"
                                           "Searching file -->F03.TXT     ");
                EXPECT_EQ(seen.error, c.error);
                std::vector<std::string> names = dir.list("OUT");
                names.erase(std::remove(names.begin(), names.end(), "F03.TXT"), names.end());
                EXPECT_EQ(names, (std::vector<std::string>{"F01.TXT", "F02.TXT"}));
                EXPECT_EQ(dir.read("OUT/F02.TXT"), content(2, "bar"));
                one_at_a_time = seen;
                continue;
            }
            expect_same_run(seen, *one_at_a_time);
        }
        chmod((dir.path() + "/IN/F03.TXT").c_str(), 0644);
        rmdir((dir.path() + "/OUT/F03.TXT").c_str());
        unlink((dir.path() + "/OUT/F03.TXT").c_str());
    }
}

TEST_F(PipelineTest, EveryThreadCountGivesTheSameRun) {
    // Some copies replace earlier ones, some names are new; all at several block sizes,
    // and with every file read, searched and written at once as large files are.
    dir.mkdir("OUT");
    struct Way {
        std::size_t block;
        bool overlap;
    };
    std::optional<Seen> one_at_a_time;
    for (const Way way : {Way{kBlockSize, false}, Way{1, false}, Way{7, false}, Way{4096, true}, Way{kBlockSize, true}}) {
        SCOPED_TRACE(testing::Message() << "block " << way.block << (way.overlap ? ", each file overlapped" : ""));
        for (unsigned threads : kThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            clear_output();
            for (int i = 1; i <= 50; i += 3) dir.write("OUT/" + number_name(i), "earlier copy");
            RunHooks hooks;
            hooks.threads = threads;
            hooks.block_size = way.block;
            if (way.overlap) hooks.overlap_from = 0;
            const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "IN/*.TXT"}, {}, hooks);
            const Seen seen{r.status, r.backend->output, r.backend->error, listing()};
            if (!one_at_a_time) {
                EXPECT_EQ(seen.status, 0) << seen.error;
                for (int i = 1; i <= 50; ++i) EXPECT_EQ(dir.read("OUT/" + number_name(i)), content(i, "bar"));
                one_at_a_time = seen;
                continue;
            }
            expect_same_run(seen, *one_at_a_time);
        }
    }
}

TEST_F(PipelineTest, LargeFilesSearchedInChunksGiveWhatOneThreadGives) {
    // With more than one thread a large file's search is split over helper threads in
    // chunks, or searched on the file's own thread while that is cheap; with small chunks
    // and large, searched on the helpers, on the file's own thread or on both in turn,
    // every copy and line is a run's on one thread.
    dir.mkdir("BIG");
    dir.mkdir("OUT");
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += i % 3 ? "foo<Foo_foo>\r\nfoofoo <a foo>" : "the FOO food, <b>foo</b> fo\r\n";
    // Long stretches with hardly a match, then stretches of little else.
    std::string regions;
    for (int i = 0; regions.size() < 300000; ++i)
        regions += (i / 2000) % 2 ? "foo<foo>FOO " : i % 500 ? "nothing to see here\r\n" : "a <foo> here\r\n";
    dir.write("BIG/ONE.TXT", text);
    dir.write("BIG/TWO.TXT", text + "<never ends" + text);
    dir.write("BIG/THREE.TXT", regions);
    const std::vector<std::vector<std::string>> searches = {
        {"-sfoo", "-rbar"}, {"-c", "-sfoo", "-rBARBAZ"}, {"-w", "-sfoo", "-rX"}, {"-s<\\*>", "-r[]"}, {"-c", "-w", "-sfoo\\*o", "-r-"}};
    struct Schedule {
        const char* name;
        std::function<bool(std::uint64_t)> own_chunk;
    };
    const Schedule schedules[] = {
        {"as the run chooses", {}},
        {"every chunk on the file's own thread", [](std::uint64_t) { return true; }},
        {"every other chunk on the file's own thread", [](std::uint64_t i) { return i % 2 == 1; }},
        {"the file's own thread, then the helpers from chunk 3, then its own from 40",
         [](std::uint64_t i) { return i < 3 || i >= 40; }},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(testing::PrintToString(search));
        std::optional<Seen> one_at_a_time;
        for (const unsigned threads : kThreadCounts)
            for (const std::size_t chunk : {std::size_t(64), std::size_t(4096), std::size_t(128) << 10})
            for (const Schedule& schedule : schedules) {
                if (threads == 1 && one_at_a_time) continue;  // one thread searches no chunks
                SCOPED_TRACE(testing::Message() << threads << " threads, chunks of " << chunk << ", " << schedule.name);
                clear_output();
                RunHooks hooks;
                hooks.threads = threads;
                hooks.overlap_from = 0;
                hooks.chunk_size = chunk;
                hooks.own_chunk = schedule.own_chunk;
                std::vector<std::string> args = {"-n", "-oOUT"};
                args.insert(args.end(), search.begin(), search.end());
                args.push_back("BIG/*.TXT");
                const RunOutcome r = run_line_mode(args, {}, hooks);
                const Seen seen{r.status, r.backend->output, r.backend->error, listing()};
                if (!one_at_a_time) {
                    EXPECT_EQ(seen.status, 0) << seen.error;
                    one_at_a_time = seen;
                    continue;
                }
                expect_same_run(seen, *one_at_a_time);
            }
    }
}

TEST_F(PipelineTest, EveryCopyReplacesOneAndTheDiskFailsToKeepOne) {
    // Copies that replace files are put on the disk many at a time, ahead of their
    // names; a copy the disk fails to keep still ends the run at its own turn, every
    // copy before it named and every one after it leaving the earlier copy as it was.
    dir.mkdir("OUT");
    for (const int failing : {1, 20}) {
        SCOPED_TRACE(testing::Message() << "the copy of F" << failing << " fails");
        const std::string failing_input = "IN/" + number_name(failing);
        std::optional<Seen> one_at_a_time;
        for (const ThreadWay way : kThreadWays) {
            SCOPED_TRACE(describe(way));
            clear_output();
            for (int i = 1; i <= 50; ++i) dir.write("OUT/" + number_name(i), "earlier copy");
            RunHooks hooks;
            hooks.threads = way.threads;
            if (way.overlap) hooks.overlap_from = 0;
            hooks.disk = test::failing_disk([failing_input](const std::string& name) { return name == failing_input ? EIO : 0; });
            const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "IN/*.TXT"}, {}, hooks);
            const Seen seen{r.status, r.backend->output, r.backend->error, listing()};
            EXPECT_EQ(seen.status, 1);
            EXPECT_EQ(seen.error, "[Error Message] error writing output file.\ntvr: OUT/" + number_name(failing) +
                                      ": Input/output error\n");
            EXPECT_EQ(dir.list("OUT").size(), 50u);  // nothing left behind
            for (int i = 1; i <= 50; ++i)
                EXPECT_EQ(dir.read("OUT/" + number_name(i)), i < failing ? content(i, "bar") : "earlier copy") << i;
            if (!one_at_a_time) {
                one_at_a_time = seen;
                continue;
            }
            expect_same_run(seen, *one_at_a_time);
        }
    }
}

TEST_F(PipelineTest, TwoInputsOfOneNameGiveTheLastOnesCopy) {
    dir.mkdir("OTHER");
    for (int i = 1; i <= 50; ++i) dir.write("OTHER/" + number_name(i), content(i + 1, "foo"));
    for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        struct Case {
            std::vector<std::string> specs;
            std::string last;  // the directory whose copies remain
        };
        for (const Case& c : {Case{{"IN/*.TXT", "OTHER/*.TXT"}, "OTHER"}, Case{{"OTHER/*.TXT", "IN/*.TXT"}, "IN"},
                              Case{{"IN/*.TXT", "OTHER/*.TXT", "IN/*.TXT"}, "IN"}}) {
            SCOPED_TRACE(c.specs.size() == 3 ? "three times" : c.specs[0]);
            rmdir("OUT");  // only when empty; earlier copies stay to be replaced
            std::vector<std::string> args = {"-n", "-sfoo", "-rbar", "-oOUT"};
            args.insert(args.end(), c.specs.begin(), c.specs.end());
            RunHooks hooks;
            hooks.threads = threads;
            const RunOutcome r = run_line_mode(args, {}, hooks);
            ASSERT_EQ(r.status, 0) << r.backend->error;
            for (int i = 1; i <= 50; ++i)
                EXPECT_EQ(dir.read("OUT/" + number_name(i)), content(c.last == "IN" ? i : i + 1, "bar")) << i;
            EXPECT_EQ(dir.list("OUT").size(), 50u);
        }
    }
}

TEST_F(PipelineTest, ANameIsCheckedAsEarlierCopiesLeaveIt) {
    // OUT/F05.TXT is the input OTHER/F05.TXT itself: refused when OTHER comes first, but
    // when IN comes first its copy has replaced the link before OTHER's turn.
    dir.mkdir("OTHER");
    dir.write("OTHER/F05.TXT", "other foo");
    for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        for (bool other_first : {true, false}) {
            SCOPED_TRACE(other_first ? "OTHER first" : "IN first");
            dir.mkdir("OUT");
            clear_output();
            ASSERT_EQ(link((dir.path() + "/OTHER/F05.TXT").c_str(), (dir.path() + "/OUT/F05.TXT").c_str()), 0);
            RunHooks hooks;
            hooks.threads = threads;
            const std::vector<std::string> args =
                other_first ? std::vector<std::string>{"-n", "-sfoo", "-rbar", "-oOUT", "OTHER/*.TXT", "IN/*.TXT"}
                            : std::vector<std::string>{"-n", "-sfoo", "-rbar", "-oOUT", "IN/*.TXT", "OTHER/*.TXT"};
            const RunOutcome r = run_line_mode(args, {}, hooks);
            EXPECT_EQ(dir.read("OTHER/F05.TXT"), "other foo");
            if (other_first) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.backend->error, "[Error Message] Output file is the input file itself.\n");
                EXPECT_EQ(dir.list("OUT"), std::vector<std::string>{"F05.TXT"});
            } else {
                EXPECT_EQ(r.status, 0) << r.backend->error;
                EXPECT_EQ(dir.read("OUT/F05.TXT"), "other bar");
                EXPECT_EQ(dir.list("OUT").size(), 50u);
            }
        }
    }
}

// The open files of this process.
int open_files() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST_F(PipelineTest, ASignalLeavesOnlyCompleteCopiesAndNothingUnnamed) {
    install_signal_handlers();
    // The signal comes once the fifth file's line shows, while later files are being
    // read (slowly) on other threads.
    class SignallingBackend : public MemoryBackend {
    public:
        void write_output(const MarkedText& text) override {
            MemoryBackend::write_output(text);
            if (!sent && output.find("-->F05.TXT") != std::string::npos) {
                sent = true;
                raise(SIGTERM);
            }
        }
        bool sent = false;
    };
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "without a name" : "with a temporary name");
        for (const ThreadWay way : kThreadWays) {
            SCOPED_TRACE(describe(way));
            dir.mkdir("OUT");
            clear_output();
            dir.write("OUT/F20.TXT", "earlier copy");
            const int files_before = open_files();
            clear_pending_signal();
            SignallingBackend backend;
            backend.line = true;
            RunHooks hooks;
            hooks.threads = way.threads;
            hooks.block_size = 4096;
            hooks.streams = test::streams_around(test::slow_reads(std::chrono::milliseconds(2)));
            hooks.unnamed_copies = unnamed;
            if (way.overlap) hooks.overlap_from = 0;
            EXPECT_EQ(run_program({"-n", "-sfoo", "-rbar", "-oOUT", "IN/*.TXT"}, backend, hooks), 128 + SIGTERM);
            EXPECT_TRUE(backend.sent);
            EXPECT_EQ(open_files(), files_before);  // no copy without a name is left open
            for (const std::string& name : dir.list("OUT")) {
                SCOPED_TRACE(name);
                ASSERT_EQ(name.size(), 7u);  // no temporary name
                const int i = std::stoi(name.substr(1, 2));
                if (i == 20 && dir.read("OUT/" + name) == "earlier copy") continue;
                EXPECT_EQ(dir.read("OUT/" + name), content(i, "bar"));
                // Only files whose lines were shown were named.
                EXPECT_NE(backend.output.find("-->" + name), std::string::npos);
            }
        }
    }
    clear_pending_signal();
}

}  // namespace
}  // namespace tvr
