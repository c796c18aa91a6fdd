// Work that mostly waits on the system, spread over threads while the calling thread
// waits: every call made once, and a wait that a signal can end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/ordered_pool.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

TVR_SUITE_LABEL(ForEachAtOnce, "tsan");

TEST(ForEachAtOnce, EveryCallIsMadeOnce) {
    for (const unsigned threads : {1u, 3u, 32u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> calls(500);
        for_each_at_once(calls.size(), threads, [&](std::size_t i) { ++calls[i]; }, [] {});
        for (const std::atomic<int>& c : calls) EXPECT_EQ(c.load(), 1);
        for_each_at_once(0, threads, [&](std::size_t) { ADD_FAILURE(); }, [] {});
    }
}

// The poll that notices a signal throws: the wait ends without the calls not begun, but
// only once every call begun has returned, since they use what the caller holds.
TEST(ForEachAtOnce, APollThatThrowsEndsTheWait) {
    std::atomic<int> begun{0}, ended{0};
    const auto each = [&](std::size_t) {
        ++begun;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++ended;
    };
    EXPECT_THROW(for_each_at_once(2000, 4, each, [] { throw std::runtime_error("a signal"); }), std::runtime_error);
    EXPECT_EQ(begun.load(), ended.load());
    EXPECT_LT(begun.load(), 2000);
}

}  // namespace
}  // namespace tvr
