// --help and --version in a real terminal: plain lines on the user's own screen, never
// the program's windows.
#include <gtest/gtest.h>

#include "e2e/tmux_terminal.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"

namespace tvr::e2e {
namespace {

TEST(TerminalConventions, HelpAndVersionArePlainLines) {
    const std::string program = test::program_under_test();
    ASSERT_FALSE(program.empty()) << "TVR_PROGRAM names no program";
    const std::string tmux = TmuxTerminal::find_tmux();
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    const char* version = std::getenv("TVR_PROJECT_VERSION");
    ASSERT_TRUE(version && *version) << "TVR_PROJECT_VERSION is not set";

    struct Case {
        std::string args;
        std::string shown;  // the rows after the command line
    };
    const Case cases[] = {
        {"--help", std::string(test::kUsageText) + "\n" + test::kAddedSwitchText + "exit=0\n$"},
        {"-sfoo -oNEW --version", std::string("tvr ") + version + "\nexit=0\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::TempDir dir;
        // Tall enough for the whole help with the command line above it and the status below.
        TmuxTerminal term(tmux, dir.path(), program, PaneText::kCols, 40);
        ASSERT_EQ(term.error(), "");
        PaneText s;
        ASSERT_TRUE(term.wait_for([](const PaneText& p) { return p.row(0) == "$"; }, s)) << s.dump();
        const std::string command = "\"$TVR\" " + c.args + "; echo \"exit=$?\"";
        term.type(command);
        term.press("Enter");
        ASSERT_TRUE(term.wait_for([](const PaneText& p) { return p.rows().find("exit=") != std::string::npos; }, s))
            << s.dump();
        // The shell's prompt comes back after the status line.
        ASSERT_TRUE(term.wait_for([&](const PaneText& p) { return p.rows().find("exit=0\n$") != std::string::npos; }, s))
            << s.dump();
        std::string rows = s.rows();
        while (!rows.empty() && rows.back() == '\n') rows.pop_back();
        EXPECT_EQ(rows, "$ " + command + "\n" + c.shown) << s.dump();
        EXPECT_FALSE(s.alternate);
        EXPECT_EQ(dir.list("."), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tvr::e2e
