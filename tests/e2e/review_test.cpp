// A review of each change (-p) in a real terminal: the review window over the work
// window, its keys, Esc, and a terminal resized while it waits; -i changes nothing
// until the last answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/tmux_terminal.h"
#include "e2e/tmux_test.h"
#include "support/temp_dir.h"

namespace tvr::e2e {
namespace {

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int exit_row(const PaneText& s) {
    for (int r = 0; r < s.height(); ++r)
        if (s.row(r).rfind("exit=", 0) == 0) return r;
    return -1;
}

const std::string kKeys = "y take  n leave  a take file  d leave file  A take all  q no more  Esc cancel";

class ReviewTerminalTest : public TmuxTest {
protected:
    void SetUp() override {
        TmuxTest::SetUp();
        if (IsSkipped()) return;
        dir_.write("A.TXT", "one foo\ntwo\nfoo three\n");
        dir_.write("B.TXT", "foo\n");
        dir_.mkdir("OUT");
    }

    // A fresh terminal runs the program with `args` and echoes its status; returns once
    // the first question is up.
    void start(const std::string& args) {
        term_ = std::make_unique<TmuxTerminal>(tmux_, dir_.path(), program_);
        ASSERT_EQ(term_->error(), "");
        ASSERT_TRUE(await("the shell's prompt", [](const PaneText& s) { return s.row(0) == "$"; }));
        term_->type("\"$TVR\" " + args + "; echo \"exit=$?\"");
        term_->press("Enter");
        ASSERT_TRUE(await_question("A.TXT:1"));
    }

    // The review window showing the change at `where`.
    ::testing::AssertionResult await_question(const std::string& where) {
        return await(where, [&](const PaneText& s) {
            return s.alternate && trim_right(s.text(8, 1, 78)) == where && trim_right(s.text(19, 1, 78)) == kKeys;
        });
    }

    ::testing::AssertionResult await_status(int status) {
        const bool ended = term_->wait_for([](const PaneText& s) { return !s.alternate && exit_row(s) >= 0; }, screen_);
        if (!ended) return ::testing::AssertionFailure() << "the run did not end\n" << screen_.dump();
        if (screen_.row(exit_row(screen_)) != "exit=" + std::to_string(status))
            return ::testing::AssertionFailure() << screen_.dump();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ReviewTerminalTest, KeysTakeAndLeaveChanges) {
    ASSERT_NO_FATAL_FAILURE(start("-n -p -sfoo -rbar -oOUT '*.TXT'"));
    EXPECT_EQ(trim_right(screen_.text(7, 0, 80)),
              "┌───────────────────────────────────[Review]───────────────────────────────────┐");
    EXPECT_EQ(trim_right(screen_.text(9, 1, 78)), "-one foo");
    EXPECT_EQ(trim_right(screen_.text(10, 1, 78)), "+one bar");
    EXPECT_EQ(trim_right(screen_.text(11, 1, 78)), " two");
    term_->type("x");  // answers nothing
    term_->type("n");
    ASSERT_TRUE(await_question("A.TXT:3"));
    EXPECT_EQ(trim_right(screen_.text(12, 1, 78)), "+bar three");
    term_->type("y");
    ASSERT_TRUE(await_question("B.TXT:1"));
    term_->type("n");
    ASSERT_TRUE(await_status(0));
    EXPECT_EQ(dir_.read("OUT/A.TXT"), "one foo\ntwo\nbar three\n");
    EXPECT_EQ(dir_.read("OUT/B.TXT"), "foo\n");
}

TEST_F(ReviewTerminalTest, EscWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(start("-p -sfoo -rbar -oOUT '*.TXT'"));
    term_->type("y");
    ASSERT_TRUE(await_question("A.TXT:3"));
    term_->press("Escape");
    ASSERT_TRUE(await("the exit box", [](const PaneText& s) { return s.text(22, 6, 18) == "Normal Completion."; }));
    term_->type("k");
    ASSERT_TRUE(await_status(0));
    EXPECT_TRUE(dir_.list("OUT").empty());
}

// A terminal resized while the review waits shows the window again, cut to what fits,
// and again whole once it is large enough.
TEST_F(ReviewTerminalTest, ResizeDrawsTheWindowAgain) {
    ASSERT_NO_FATAL_FAILURE(start("-n -p -i -sfoo -rbar '*.TXT'"));
    const PaneText whole = screen_;
    ASSERT_EQ(term_->resize(60, 20), "");
    ASSERT_TRUE(await("the window cut to 60x20", [](const PaneText& s) {
        return s.width() == 60 && trim_right(s.text(8, 1, 59)) == "A.TXT:1" && s.text(9, 1, 8) == "-one foo";
    }));
    ASSERT_EQ(term_->resize(100, 30), "");
    ASSERT_TRUE(await("the window whole at 100x30", [&](const PaneText& s) {
        return s.width() == 100 && s.text(7, 0, 80) == whole.text(7, 0, 80) && s.text(19, 0, 80) == whole.text(19, 0, 80);
    }));
    // Nothing is changed in place until the last answer.
    term_->type("y");
    ASSERT_TRUE(await_question("A.TXT:3"));
    EXPECT_EQ(dir_.read("A.TXT"), "one foo\ntwo\nfoo three\n");
    term_->type("A");
    ASSERT_TRUE(await_status(0));
    EXPECT_EQ(dir_.read("A.TXT"), "one bar\ntwo\nbar three\n");
    EXPECT_EQ(dir_.read("B.TXT"), "bar\n");
}

}  // namespace
}  // namespace tvr::e2e
