// Both programs on an emulated processor of the baseline level (no SSE4, no POPCNT):
// tvr runs, tvr186 says why it cannot and stops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "support/process.h"

namespace tvr {
namespace {

TEST(OlderProcessor, OnlyTheBaselineBuildRuns) {
    const std::string emulator = "/usr/bin/qemu-x86_64";
    if (access(emulator.c_str(), X_OK) != 0) GTEST_SKIP() << "qemu-user is not installed";
    // The sanitizers' shadow memory does not work under the emulator.
    if (test::sanitized_build()) GTEST_SKIP() << "a sanitizer build";
    const std::string program = test::program_under_test();
    const bool level_two = program.size() >= 6 && program.substr(program.size() - 6) == "tvr186";
    const test::ProcessResult r = test::run_process(emulator, {"-cpu", "qemu64", program, "-?"});
    if (level_two) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tvr186: this processor lacks the x86-64-v2 instructions that tvr186 needs; use tvr instead.\n");
    } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, 11), "Usage: tvr ");
    }
    // A processor of the newer level runs both.
    const test::ProcessResult newer = test::run_process(emulator, {"-cpu", "Nehalem", program, "-?"});
    EXPECT_EQ(newer.status, 0);
    EXPECT_EQ(newer.out.substr(0, 11), "Usage: tvr ");
}

}  // namespace
}  // namespace tvr
