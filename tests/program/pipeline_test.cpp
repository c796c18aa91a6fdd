// Whole runs over many files, rewritten on as many threads as the program may use.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_process;

std::string file_name(int i) { return "F" + std::to_string(1000 + i) + ".TXT"; }

std::string text(int i, const std::string& word) {
    return word + " " + std::to_string(i) + "\n" + std::string(20000 + 97 * std::size_t(i % 50), char('a' + i % 26));
}

class PipelineProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
        dir.mkdir("IN");
        for (int i = 0; i < 300; ++i) dir.write("IN/" + file_name(i), text(i, "foo"));
    }
    ProcessResult run(const std::vector<std::string>& args, ProcessOptions o = {}) {
        o.cwd = dir.path();
        return run_process(program, args, o);
    }
    std::string program;
    test::TempDir dir;
};

TVR_SUITE_LABEL(PipelineProgram, "tsan");

TEST_F(PipelineProgram, ATightLimitOnOpenFilesIsNoFailure) {
    // As many open files as a run one at a time needs, and no more; then limits that
    // leave room for two or four threads, whose copies named stay open until a worker
    // closes them.
    for (const int limit : {8, 64, 120}) {
        SCOPED_TRACE(limit);
        std::filesystem::remove_all(dir.path() + "/OUT");
        ProcessOptions o;
        o.open_files_limit = limit;
        const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "IN/*.TXT"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(dir.list("OUT").size(), 300u);
        for (int i = 0; i < 300; i += 7) EXPECT_EQ(dir.read("OUT/" + file_name(i)), text(i, "bar"));
    }
}

TEST_F(PipelineProgram, ASignalLeavesOnlyCompleteCopies) {
    // The last file is large (and sparse), so that the run is still going when the
    // signal comes.
    const std::string last = dir.path() + "/IN/" + file_name(299);
    ASSERT_EQ(truncate(last.c_str(), off_t(256) << 20), 0);
    dir.mkdir("OUT");
    for (int i = 0; i < 300; i += 3) dir.write("OUT/" + file_name(i), "earlier copy");
    ProcessOptions o;
    o.signal_after_output = SIGTERM;
    o.signal_trigger = "-->" + file_name(100);
    const ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "IN/*.TXT"}, o);
    EXPECT_FALSE(r.killed) << "the program should end itself";
    EXPECT_EQ(r.status, 128 + SIGTERM);
    int named = 0;
    for (const std::string& name : dir.list("OUT")) {
        SCOPED_TRACE(name);
        ASSERT_EQ(name.rfind("F", 0), 0u) << "a temporary file is left";
        const int i = std::stoi(name.substr(1, 4)) - 1000;
        if (i == 299) continue;  // named only if the signal came late; checked below
        const std::string copy = dir.read("OUT/" + name);
        if (copy == "earlier copy") continue;
        EXPECT_EQ(copy, text(i, "bar"));
        // Only the files whose lines were shown have their copies.
        EXPECT_NE(r.out.find("-->" + name), std::string::npos);
        ++named;
    }
    EXPECT_GE(named, 100);
    EXPECT_FALSE(dir.exists("OUT/" + file_name(299)));
}

}  // namespace
}  // namespace tvr
