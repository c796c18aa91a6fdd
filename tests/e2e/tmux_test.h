// What every whole run in a real terminal starts from: the program under test, tmux (the
// test is skipped without it), a directory of its own, and waiting for a screen.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "e2e/tmux_terminal.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr::e2e {

class TmuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = test::program_under_test();
        ASSERT_FALSE(program_.empty()) << "TVR_PROGRAM names no program";
        tmux_ = TmuxTerminal::find_tmux();
        if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    }

    // Captures until `ready` holds (10 s at most, unless told); the last capture stays in
    // screen_.
    ::testing::AssertionResult await(const std::string& what, const std::function<bool(const PaneText&)>& ready,
                                     bool coloured = false, double seconds = 10) {
        if (term_->wait_for(ready, screen_, coloured, seconds)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "timed out waiting for " << what << "\n" << screen_.dump();
    }

    test::TempDir dir_;
    std::string program_;
    std::string tmux_;
    std::unique_ptr<TmuxTerminal> term_;
    PaneText screen_;
};

}  // namespace tvr::e2e
