// The built program in line mode, through pipes: what a script sees.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::run_process;

class LineModeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
        dir.write("A.TXT", "foo\r\nFOO foo\r\n");
        dir.write("B.TXT", "bar\n");
    }
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
        ProcessOptions o;
        o.input = input;
        o.cwd = dir.path();
        return run_process(program, args, o);
    }
    std::string program;
    test::TempDir dir;
};

TEST_F(LineModeProgram, Help) {
    const ProcessResult r = run({"-?"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::kUsageText);
    EXPECT_EQ(r.err, "[Help Message] Description of command line parameters given above \x18\n");
}

TEST_F(LineModeProgram, TypicalRunAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"-sfoo", "-rbar", "-oOUT", "*.TXT"}, 0, "[Exit Message] Normal Completion.\n"},
        {{"-n", "-c", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, 0, ""},
        {{"-x"}, 1, "[Error Message] Unknown command line switch '-x'.\n"},
        {{"-sfoo", "-rbar", "-oOUT", "NONE"}, 1, "[Error Message] No files match 'NONE'.\n"},
        {{"-sfoo", "-rbar", "-o.", "*.TXT"}, 1,
         "[Error Message] Output directory must differ from the input directory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar\r\nbar bar\r\n");
    EXPECT_EQ(dir.read("A.TXT"), "foo\r\nFOO foo\r\n");
}

TEST_F(LineModeProgram, PromptsReadStandardInput) {
    const ProcessResult r = run({}, "foo\r\nbaz\n\n*.TXT\nOUT\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("OUT/A.TXT"), "baz\r\nFOO baz\r\n");
    EXPECT_NE(r.out.find("Searching file -->A.TXT              2 replacements\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Please specify the OUTPUT directory.\nDirectory: "), std::string::npos);
    // The end of input at a prompt is Esc: a normal end, nothing written.
    const ProcessResult esc = run({"-sfoo", "-rbar", "*.TXT"});
    EXPECT_EQ(esc.status, 0);
    EXPECT_EQ(esc.err, "Please specify the OUTPUT directory.\nDirectory: \n[Exit Message] Normal Completion.\n");
}

TEST_F(LineModeProgram, ManyFilesAndSpecifications) {
    std::vector<std::string> args = {"-n", "-sfoo", "-rbar", "-oOUT"};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "F" + std::to_string(i) + ".TXT";
        dir.write(name, "foo");
        args.push_back(name);
    }
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("There are 300 files to search."), std::string::npos);
    EXPECT_EQ(dir.read("OUT/F299.TXT"), "bar");
}

}  // namespace
}  // namespace tvr
