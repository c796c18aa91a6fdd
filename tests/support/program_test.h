// The base of the tests that start the built program: the program under test, a
// temporary directory to run it in, and a run there through pipes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr::test {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
    }
    // Runs the program in the temporary directory.
    ProcessResult run(const std::vector<std::string>& args, ProcessOptions o = {}) {
        o.cwd = dir.path();
        return run_process(program, args, o);
    }
    std::string program;
    TempDir dir;
};

}  // namespace tvr::test
