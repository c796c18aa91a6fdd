// The processor check of tvr186: every instruction group of the level is needed.
#include <gtest/gtest.h>

#include "platform/cpu_check.h"

namespace tvr {
namespace {

TEST(CpuCheck, EveryFeatureOfTheLevelIsNeeded) {
    const std::uint32_t all = (1u << 0) | (1u << 9) | (1u << 13) | (1u << 19) | (1u << 20) | (1u << 23);
    EXPECT_TRUE(has_level_two({all, 1}));
    EXPECT_TRUE(has_level_two({0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_FALSE(has_level_two({all, 0}));  // no LAHF/SAHF in 64-bit mode
    for (int bit : {0, 9, 13, 19, 20, 23}) {
        SCOPED_TRACE(bit);
        EXPECT_FALSE(has_level_two({all & ~(1u << bit), 1}));
    }
    EXPECT_FALSE(has_level_two({}));
    // One line, ending in a line feed.
    const std::string message = kCpuMessage;
    EXPECT_EQ(message.find('\n'), message.size() - 1);
}

}  // namespace
}  // namespace tvr
