// The built program in line mode with standard output or standard error on a
// pseudo-terminal: the controls in data reach a terminal as visible escapes (\xHH), and
// so, in a UTF-8 locale, do the bytes of no valid character; the program's own text goes
// as it is; a pipe gets every byte unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

struct TerminalRun {
    int status = -1;
    std::string out, err;  // what reached each stream, terminal or pipe
};

// Runs the program in `dir` with standard input from /dev/null and LANG=lang (no
// LC_ALL or LC_CTYPE over it); standard output and standard error go to a
// pseudo-terminal (without output processing, so that what the program writes is read
// back byte for byte) or to a pipe each. When both are on the terminal, what it shows
// is in `out`.
TerminalRun run_with_terminal(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, bool out_terminal, bool err_terminal,
                              const std::string& lang) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    const std::string slave_name = ptsname(master);
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(127);
        termios t{};
        tcgetattr(slave, &t);
        t.c_oflag &= ~tcflag_t(OPOST);
        tcsetattr(slave, TCSANOW, &t);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out_terminal ? slave : out_pipe[1], 1);
        dup2(err_terminal ? slave : err_pipe[1], 2);
        for (int fd : {slave, null, master, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv("LANG", lang.c_str(), 1);
        test::exec_program(program, args);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The terminal's bytes go to whichever stream was on it.
    std::string screen;
    struct Source {
        int fd;
        std::string* into;
        bool open;
    };
    Source sources[] = {{master, &screen, true}, {out_pipe[0], &run.out, true}, {err_pipe[0], &run.err, true}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd fds[3];
        int n = 0;
        for (const Source& s : sources)
            if (s.open) fds[n++] = {s.fd, POLLIN, 0};
        if (n == 0 || std::chrono::steady_clock::now() > deadline) break;
        if (poll(fds, nfds_t(n), 50) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            for (Source& s : sources) {
                if (s.fd != fds[i].fd) continue;
                char buf[4096];
                const ssize_t k = read(s.fd, buf, sizeof buf);
                if (k > 0)
                    s.into->append(buf, std::size_t(k));
                else if (k == 0 || errno != EINTR)  // a terminal whose last user left reads EIO
                    s.open = false;
            }
        }
    }
    for (const Source& s : sources) close(s.fd);
    int wstatus = 0;
    if (waitpid(pid, &wstatus, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out_terminal) run.out += screen;
    if (err_terminal && !out_terminal) run.err += screen;
    return run;
}

// Whether the system has the locale, so that a run given it is really in it.
bool locale_exists(const char* name) {
    const locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(0));
    if (l == locale_t(0)) return false;
    freelocale(l);
    return true;
}

constexpr const char* kUtf8Locale = "C.UTF-8";

class TerminalText : public ::testing::Test {
protected:
    void SetUp() override {
        program = test::program_under_test();
        ASSERT_FALSE(program.empty()) << "TVR_PROGRAM is not set";
        for (const char* name : {"cr\rSearching file -->FAKE.txt", "bell\a.txt", "lf\n.txt", "bs\b.txt", "tab\t.txt",
                                 "c1\x9B.txt", "u\xC2\x9B.txt", "\xC3\xA9t\xC3\xA9.txt", "привет.txt", "€.txt",
                                 "\xA9.txt"})
            dir.write(name, "foo\n");
    }
    std::string program;
    test::TempDir dir;
};

TEST_F(TerminalText, DataReachesATerminalAsEscapes) {
    // \013 and \155 are carriage return and CSI; with [2J a clear screen, then a bell.
    const std::vector<std::string> run_args = {"-n", "-s\\013\\155[2J\\007", "-rbar", "-oO\x1b[HUT",
                                               "cr*",  "bell*", "lf*", "bs*", "tab*", "c1*", "u*", "\xC3\xA9*"};
    // A progress line: the name padded to twelve bytes, as the bytes of the name count.
    const auto progress = [](const std::string& name, const std::string& shown) {
        return "Searching file -->" + shown + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') +
               "       0 replacements\n";
    };
    const std::string head =
        "Will not pause after completion... (Batch Mode).\n"
        "Output directory does not exist...\n";
    const std::string tail = "Replace string is 'bar'.\nThere are 8 files to search.\n\n";
    std::string raw = head + "Creating 'O\x1b[HUT'\nSearch  string is '\r\x9B[2J\a'.\n" + tail;
    std::string quoted = head + "Creating 'O\\x1B[HUT'\nSearch  string is '\\x0D\\x9B[2J\\x07'.\n" + tail;
    const std::pair<const char*, const char*> names[] = {
        {"cr\rSearching file -->FAKE.txt", "cr\\x0DSearching file -->FAKE.txt"},
        {"bell\a.txt", "bell\\x07.txt"},
        {"lf\n.txt", "lf\\x0A.txt"},
        {"bs\b.txt", "bs\\x08.txt"},
        {"tab\t.txt", "tab\\x09.txt"},
        {"c1\x9B.txt", "c1\\x9B.txt"},
        {"u\xC2\x9B.txt", "u\\xC2\\x9B.txt"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},  // UTF-8 text goes as it is
    };
    for (const auto& [name, shown] : names) {
        raw += progress(name, name);
        quoted += progress(name, shown);
    }
    const std::string no_match = "No files match 'NO\rNE\a\xC2\x85'.";
    // Names in UTF-8 and a byte that begins no character, searched as run_args does.
    const std::vector<std::string> utf8_args = {"-n", "-s\\013\\155[2J\\007", "-rbar", "-oO\x1b[HUT",
                                                "привет*", "€*", "\xA9*"};
    const auto quoted_utf8_run = [&](const std::string& cyrillic, const std::string& euro, const std::string& stray) {
        return head + "Creating 'O\\x1B[HUT'\nSearch  string is '\\x0D\\x9B[2J\\x07'.\n" +
               "Replace string is 'bar'.\nThere are 3 files to search.\n\n" + progress("привет.txt", cyrillic) +
               progress("€.txt", euro) + progress("\xA9.txt", stray);
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool out_terminal, err_terminal;
        int status;
        std::string out, err;
        std::string copied;  // a file the run leaves in the output directory as it was
        const char* lang;    // the run's LANG; null for both C and a UTF-8 locale
    };
    const Case cases[] = {
        {"output on the terminal", run_args, true, false, 0, quoted, "", "cr\rSearching file -->FAKE.txt", nullptr},
        {"output to a pipe", run_args, false, true, 0, raw, "", "cr\rSearching file -->FAKE.txt", nullptr},
        {"UTF-8 names on a UTF-8 terminal", utf8_args, true, false, 0,
         quoted_utf8_run("привет.txt", "€.txt", "\\xA9.txt"), "", "€.txt", kUtf8Locale},
        // Without UTF-8 only the bytes 0x80-0x9F are escaped.
        {"UTF-8 names on a terminal in C", utf8_args, true, false, 0,
         quoted_utf8_run("\xD0\xBF\xD1\\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\\x82.txt", "\xE2\\x82\xAC.txt", "\xA9.txt"), "",
         "€.txt", "C"},
        {"UTF-8 no match on a UTF-8 terminal", {"-sfoo", "-rbar", "€*.none"}, false, true, 1, "",
         "[Error Message] No files match '€*.NONE'.\n", "", kUtf8Locale},
        {"UTF-8 no match on a terminal in C", {"-sfoo", "-rbar", "€*.none"}, false, true, 1, "",
         "[Error Message] No files match '\xE2\\x82\xAC*.NONE'.\n", "", "C"},
        {"no match on the terminal", {"-sfoo", "-rbar", "no\rne\a\xC2\x85"}, false, true, 1, "",
         "[Error Message] No files match 'NO\\x0DNE\\x07\\xC2\\x85'.\n", "", nullptr},
        {"no match to a pipe", {"-sfoo", "-rbar", "no\rne\a\xC2\x85"}, true, false, 1, "",
         "[Error Message] " + no_match + "\n", "", nullptr},
        {"unknown switch on the terminal", {"-x\x1b]0;title\a"}, false, true, 1, "",
         "[Error Message] Unknown command line switch '-x\\x1B]0;title\\x07'.\n", "", nullptr},
    };
    const bool have_utf8 = locale_exists(kUtf8Locale);
    for (const Case& c : cases) {
        for (const std::string lang : {"C", kUtf8Locale}) {
            if ((c.lang && c.lang != lang) || (lang == kUtf8Locale && !have_utf8)) continue;
            SCOPED_TRACE(c.name + (" (LANG=" + lang + ")"));
            const std::string out_dir = dir.path() + "/O\x1b[HUT";
            for (const std::string& f : dir.list("O\x1b[HUT")) ::unlink((out_dir + "/" + f).c_str());
            ::rmdir(out_dir.c_str());
            const TerminalRun r =
                run_with_terminal(program, c.args, dir.path(), c.out_terminal, c.err_terminal, lang);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            if (c.status == 0) {
                EXPECT_EQ(dir.read("O\x1b[HUT/" + c.copied), "foo\n");
            }
        }
    }
    if (!have_utf8) GTEST_SKIP() << "no locale " << kUtf8Locale << ": its runs were left out";
}

// A diff on a terminal is coloured as git colours one, unless NO_COLOR asks for none;
// there the file's bytes are data (a control escaped) but a tab stays a tab. A pipe gets
// the diff's bytes alone.
TEST_F(TerminalText, ADiffOnATerminal) {
    dir.write("d.txt", "keep\tfoo\x1b[2J\n");
    const std::vector<std::string> args = {"--diff", "-n", "-sfoo", "-rbar", "d.txt"};
    const std::string plain = "--- a/d.txt\n+++ b/d.txt\n@@ -1 +1 @@\n-keep\tfoo\x1b[2J\n+keep\tbar\x1b[2J\n";
    const std::string escaped = "--- a/d.txt\n+++ b/d.txt\n@@ -1 +1 @@\n-keep\tfoo\\x1B[2J\n+keep\tbar\\x1B[2J\n";
    const std::string coloured =
        "\x1b[1m--- a/d.txt\x1b[m\n\x1b[1m+++ b/d.txt\x1b[m\n\x1b[36m@@ -1 +1 @@\x1b[m\n"
        "\x1b[31m-keep\tfoo\\x1B[2J\x1b[m\n\x1b[32m+keep\tbar\\x1B[2J\x1b[m\n";
    struct Case {
        const char* name;
        bool terminal;
        const char* no_color;  // NO_COLOR, or null for none
        std::string out;
    };
    const Case cases[] = {
        {"on a terminal", true, nullptr, coloured},
        {"on a terminal, NO_COLOR set", true, "1", escaped},
        {"on a terminal, NO_COLOR empty", true, "", coloured},
        {"to a pipe", false, nullptr, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.no_color)
            setenv("NO_COLOR", c.no_color, 1);
        else
            unsetenv("NO_COLOR");
        const TerminalRun r = run_with_terminal(program, args, dir.path(), c.terminal, false, "C");
        unsetenv("NO_COLOR");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "Total: 1 replacement in 1 of 1 file.\n");
    }
}

// A diff's names on a terminal read as a pipe gets them: a name quoted for its tab shows
// its escape as it is, and the tab behind a name with a space stays a tab, inside the
// name line's colour.
TEST_F(TerminalText, DiffNamesOnATerminal) {
    dir.write("t\tab.txt", "foo\n");
    dir.write("x y.txt", "foo\n");
    const std::vector<std::string> args = {"--diff", "-n", "-sfoo", "-rbar", "t\tab.txt", "x y.txt"};
    const std::string hunk = "@@ -1 +1 @@\n-foo\n+bar\n";
    const std::string plain = "--- \"a/t\\tab.txt\"\n+++ \"b/t\\tab.txt\"\n" + hunk +
                              "--- a/x y.txt\t\n+++ b/x y.txt\t\n" + hunk;
    const std::string coloured_hunk = "\x1b[36m@@ -1 +1 @@\x1b[m\n\x1b[31m-foo\x1b[m\n\x1b[32m+bar\x1b[m\n";
    const std::string coloured = "\x1b[1m--- \"a/t\\tab.txt\"\x1b[m\n\x1b[1m+++ \"b/t\\tab.txt\"\x1b[m\n" +
                                 coloured_hunk + "\x1b[1m--- a/x y.txt\t\x1b[m\n\x1b[1m+++ b/x y.txt\t\x1b[m\n" +
                                 coloured_hunk;
    unsetenv("NO_COLOR");
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "to a pipe");
        const TerminalRun r = run_with_terminal(program, args, dir.path(), terminal, false, "C");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, terminal ? coloured : plain);
    }
}

}  // namespace
}  // namespace tvr
