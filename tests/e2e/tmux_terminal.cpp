/*
 * Runs a shell inside a private tmux server and turns what its pane shows into a grid of
 * characters and colours that tests can query. Commands to tmux go through run_tmux;
 * write_to_terminal and child_running also reach past it, to the pane's tty and to /proc, after
 * asking tmux where to look. capture hands tmux's raw output to PaneText::parse, which decodes
 * UTF-8 and SGR sequences into cells, and wait_for repeats captures until the screen is both as
 * wanted and steady. A failed start is kept in error_ rather than thrown, so callers look at
 * error() first.
 */
#include "e2e/tmux_terminal.h"

#include "kit/cp437.h"

#include <fcntl.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tvr::e2e {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

const char* const kColourNames[8] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

// The next character of UTF-8 text; a byte that starts no character stands for itself.
char32_t next_utf8(const std::string& s, std::size_t& i) {
    const std::uint8_t b = std::uint8_t(s[i]);
    // The lead byte tells how many bytes follow; ASCII and stray continuation bytes (0x80 to 0xBF)
    // both give 0 and are returned as they are.
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return b;
    }
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 following bytes. E2 94
    // 80 starts as 2, becomes 0x94 and ends as 0x2500.
    char32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const std::uint8_t next = std::uint8_t(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is read again as
            // a possible start of its own.
            ++i;
            return b;
        }
        c = (c << 6) | (next & 0x3F);
    }
    i += 1 + extra;
    return c;
}

// One SGR sequence's parameters applied to the current colours.
void apply_sgr(const std::string& params, CellStyle& style) {
    std::vector<int> codes;
    std::stringstream in(params);
    for (std::string part; std::getline(in, part, ';');) codes.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
    // ESC[m has no parameters at all and is a full reset, like an explicit 0.
    if (codes.empty()) codes.push_back(0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const int c = codes[i];
        if (c == 0) {
            style = CellStyle{};
        } else if (c == 1) {
            style.bold = true;
        } else if (c == 22) {
            style.bold = false;
        } else if (c == 5) {
            style.blink = true;
        } else if (c == 25) {
            style.blink = false;
        } else if (c >= 30 && c <= 37) {
            style.fg = c - 30;
        } else if (c >= 90 && c <= 97) {
            style.fg = c - 90 + 8;
        } else if (c == 39) {
            style.fg = -1;
        } else if (c >= 40 && c <= 47) {
            style.bg = c - 40;
        } else if (c >= 100 && c <= 107) {
            style.bg = c - 100 + 8;
        } else if (c == 49) {
            style.bg = -1;
        } else if ((c == 38 || c == 48) && i + 1 < codes.size()) {
            // The arguments of 38 and 48 are skipped along with them, or they would be read as
            // codes themselves: in 38;5;12 the 5 would switch blinking on instead of leading to fg
            // 12.
            int colour = -1;
            if (codes[i + 1] == 5 && i + 2 < codes.size()) {
                colour = codes[i + 2];
                i += 2;
            } else if (codes[i + 1] == 2 && i + 4 < codes.size()) {
                colour = 256;  // true colour: not one the programs use
                i += 4;
            }
            (c == 38 ? style.fg : style.bg) = colour;
        }
    }
}

std::string colour_name(int colour, bool bold) {
    if (colour < 0) return "default";
    // Bold brightens just the first eight colours, so 7 with bold and plain 15 both read "bright
    // white".
    if (colour < 8) return std::string(bold ? "bright " : "") + kColourNames[colour];
    if (colour < 16) return std::string("bright ") + kColourNames[colour - 8];
    return "colour " + std::to_string(colour);
}

}  // namespace

std::string describe(const CellStyle& style) {
    return colour_name(style.fg, style.bold) + " on " + colour_name(style.bg, false) + (style.blink ? ", blinking" : "");
}

PaneText::PaneText(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(rows, std::u32string(cols, U' ')), styles_(rows, std::vector<CellStyle>(cols)) {}

char32_t PaneText::cell(int row, int col) const {
    // Positions outside the grid are answered here, so text() may run past an edge without a check
    // of its own.
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return U'\0';
    return cells_[row][col];
}

std::string PaneText::text(int row, int col, int length) const {
    std::string out;
    for (int c = col; c < col + length; ++c) append_utf8(out, cell(row, c));
    return out;
}

std::string PaneText::row(int r) const {
    int end = cols_;
    while (end > 0 && cell(r, end - 1) == U' ') --end;
    return text(r, 0, end);
}

std::string PaneText::rows() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) out += row(r) + (r + 1 < rows_ ? "\n" : "");
    return out;
}

bool PaneText::same_as(const PaneText& other) const {
    // Styles are not compared: captures that differ only in colour count as the same.
    return rows_ == other.rows_ && cols_ == other.cols_ && cells_ == other.cells_ && cursor_row == other.cursor_row && cursor_col == other.cursor_col &&
           alternate == other.alternate;
}

const CellStyle& PaneText::style(int row, int col) const {
    // Static because a reference to it is returned and must outlive the call.
    static const CellStyle kNone;
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return kNone;
    return styles_[row][col];
}

std::string PaneText::dump() const {
    // Four blanks match the width of the "%2d |" prefix, so each digit stands above its column;
    // tens are shown only over columns 0, 10, 20 and so on.
    std::string out = "    ";
    for (int c = 0; c < cols_; ++c) out += c % 10 == 0 ? char('0' + c / 10 % 10) : ' ';
    out += "\n    ";
    for (int c = 0; c < cols_; ++c) out += char('0' + c % 10);
    out += "\n";
    for (int r = 0; r < rows_; ++r) {
        char number[16];
        std::snprintf(number, sizeof number, "%2d |", r);
        out += number + text(r, 0, cols_) + "|\n";
    }
    out += "cursor at row " + std::to_string(cursor_row) + " column " + std::to_string(cursor_col) +
           (alternate ? ", alternate screen" : ", main screen") + "\n";
    return out;
}

void PaneText::parse(const std::string& captured, bool coloured) {
    *this = PaneText();
    // The first line is the cursor, the screen in use and the pane's size; the pane's
    // rows follow.
    std::size_t i = captured.find('\n');
    // Output without a line end, such as empty output, leaves a blank pane of the default size
    // with the cursor at -1.
    if (i == std::string::npos) return;
    {
        std::istringstream meta(captured.substr(0, i));
        int x = -1, y = -1, alt = 0, cols = 0, rows = 0;
        meta >> x >> y >> alt >> cols >> rows;
        // The grid is replaced before the cursor is stored, since this assignment also resets the
        // cursor and alternate. A missing or zero size keeps the default grid.
        if (cols > 0 && rows > 0) *this = PaneText(rows, cols);
        cursor_col = x;
        cursor_row = y;
        alternate = alt != 0;
    }
    ++i;
    // Lives outside the loop so that colours carry over line ends until another SGR sequence
    // changes them.
    CellStyle current;
    int r = 0, c = 0;
    while (i < captured.size() && r < rows_) {
        const char ch = captured[i];
        if (ch == '\n') {
            ++r;
            c = 0;
            ++i;
            continue;
        }
        if (ch == '\033' && i + 1 < captured.size()) {
            if (captured[i + 1] == '[') {
                // A control sequence runs to its final byte, 0x40 to 0x7E. Those not ending in m
                // are dropped without taking up a cell, and so are colours in a plain capture.
                std::size_t end = i + 2;
                while (end < captured.size() && !(captured[end] >= 0x40 && captured[end] <= 0x7E)) ++end;
                if (end < captured.size() && captured[end] == 'm' && coloured)
                    apply_sgr(captured.substr(i + 2, end - i - 2), current);
                i = end + 1;
                continue;
            }
            if (captured[i + 1] == ']') {  // a string such as a hyperlink, up to BEL or ST
                std::size_t end = i + 2;
                while (end < captured.size() && captured[end] != '\a' &&
                       !(captured[end] == '\033' && end + 1 < captured.size() && captured[end + 1] == '\\'))
                    ++end;
                // ST is two bytes, ESC and a backslash, while BEL is one. A string that is cut off
                // puts i past the end, which stops the loop.
                i = end + (end < captured.size() && captured[end] == '\033' ? 2 : 1);
                continue;
            }
        }
        const char32_t glyph = next_utf8(captured, i);
        // Characters beyond the width are decoded but not stored, so a long line cannot write
        // outside its row.
        if (c < cols_) {
            cells_[r][c] = glyph;
            styles_[r][c] = current;
        }
        ++c;
    }
}

std::string TmuxTerminal::find_tmux() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry stands for the current directory, as a shell reads it.
        const std::string candidate = (dir.empty() ? "." : dir) + "/tmux";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

TmuxTerminal::TmuxTerminal(const std::string& tmux, const std::string& dir, const std::string& program, int cols,
                           int rows)
    : tmux_(tmux) {
    static std::atomic<int> serial{0};
    std::random_device random;
    // The process id separates test processes running side by side, the serial separates terminals
    // within one process, and the random part makes a clash with a leftover socket unlikely.
    socket_ = "tvr-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" +
              std::to_string(random() % 1000000);
    // The shell starts from an empty environment so nothing of the caller's (another
    // prompt, a different locale) shows on the screen.
    const test::ProcessResult started =
        run_tmux({"new-session", "-d", "-s", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows), "-c", dir, "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + dir,
              "TERM=xterm-256color", "LANG=C.UTF-8", "PS1=$ ", "TVR=" + program, "/bin/sh"});
    if (started.status != 0) {
        error_ = "tmux new-session failed: " + started.err;
        return;
    }
    // One query brings the socket's real path, which the destructor needs, and the size tmux
    // actually gave the pane.
    const test::ProcessResult shown = run_tmux({"display-message", "-p", "-t", "e2e", "#{socket_path} #{pane_width}x#{pane_height}"});
    std::istringstream answer(shown.out);
    std::string size;
    answer >> socket_path_ >> size;
    const std::string wanted = std::to_string(cols) + "x" + std::to_string(rows);
    if (shown.status != 0 || size != wanted) error_ = "the pane is not " + wanted + ": " + shown.out + shown.err;
}

TmuxTerminal::~TmuxTerminal() {
    run_tmux({"kill-server"});
    // The server leaves its socket behind; only this one is removed.
    const std::string tail = "/" + socket_;
    // An empty path, left by a failed start, fails the length test; any other must end in the
    // generated name before it is unlinked.
    if (socket_path_.size() > tail.size() &&
        socket_path_.compare(socket_path_.size() - tail.size(), tail.size(), tail) == 0)
        ::unlink(socket_path_.c_str());
}

test::ProcessResult TmuxTerminal::run_tmux(const std::vector<std::string>& args) {
    // These global options have to precede the command. -L selects the private server, -f
    // /dev/null keeps the user's configuration out, and -u makes the client use UTF-8.
    std::vector<std::string> all = {"-u", "-L", socket_, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    test::ProcessOptions options;
    options.timeout_seconds = 10;
    return test::run_process(tmux_, all, options);
}

std::string TmuxTerminal::pane_value(const std::string& format) {
    // Callers compare the value or use it as a path, so the line end has to go. The exit status is
    // not looked at; callers have to cope with an empty value.
    std::string value = run_tmux({"display-message", "-p", "-t", "e2e", format}).out;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

std::string TmuxTerminal::resize(int cols, int rows) {
    const std::string wanted = std::to_string(cols) + "x" + std::to_string(rows);
    const test::ProcessResult resized =
        run_tmux({"resize-window", "-t", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    if (resized.status != 0) return "tmux resize-window failed: " + resized.err;
    const std::string size = pane_value("#{pane_width}x#{pane_height}");
    return size == wanted ? "" : "the pane is " + size + ", not " + wanted;
}

int TmuxTerminal::child_running(const std::string& program) {
    const int shell = std::atoi(pane_value("#{pane_pid}").c_str());
    char wanted[PATH_MAX];
    // /proc/PID/exe gives a resolved path, so symbolic links in `program` are resolved too before
    // the two are compared.
    if (shell <= 0 || !::realpath(program.c_str(), wanted)) return -1;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    int found = -1;
    while (const dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        // The parent is the fourth field of /proc/PID/stat, after the name in brackets,
        // which may itself hold blanks and brackets.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // A process can end between readdir and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        const std::size_t name_end = line.rfind(')');
        if (name_end == std::string::npos) continue;
        // For "42 (a) b) S 17" the last bracket leaves " S 17", hence state S and parent 17.
        std::istringstream fields(line.substr(name_end + 1));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (parent != shell) continue;
        char exe[PATH_MAX];
        // readlink adds no terminator, so one byte is held back for it.
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        // A child that has forked but not yet called exec still links to the shell's file, so it
        // does not match until the program has replaced it.
        if (std::string(exe) == wanted) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

void TmuxTerminal::write_to_terminal(const std::string& bytes) {
    const std::string tty = pane_value("#{pane_tty}");
    // O_NOCTTY keeps the pane's terminal from becoming this process's controlling terminal.
    const int fd = ::open(tty.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0) return;
    std::size_t done = 0;
    // write may take only part of the bytes, so the rest is offered again; an error ends the
    // attempt without a report.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
}

// With -l "Enter" is typed as five letters instead of pressed as a key, and -- lets the text begin
// with a dash.
void TmuxTerminal::type(const std::string& text) { run_tmux({"send-keys", "-t", "e2e", "-l", "--", text}); }

void TmuxTerminal::press(const std::string& key) { run_tmux({"send-keys", "-t", "e2e", key}); }

PaneText TmuxTerminal::capture(bool coloured) {
    // Both commands run in one tmux call, separated by the ";" argument, so the header line and
    // the rows come back together in the order parse() expects.
    std::vector<std::string> args = {"display-message", "-p", "-t", "e2e",
                                     "#{cursor_x} #{cursor_y} #{alternate_on} #{pane_width} #{pane_height}",
                                     ";", "capture-pane", "-p", "-t", "e2e"};
    // Goes at the very end, where it belongs to capture-pane, and makes tmux include the colour
    // sequences.
    if (coloured) args.push_back("-e");
    PaneText pane;
    pane.parse(run_tmux(args).out, coloured);
    return pane;
}

bool TmuxTerminal::wait_for(const std::function<bool(const PaneText&)>& ready, PaneText& last, bool coloured,
                            double seconds) {
    // A capture can fall in the middle of the program's drawing, so the screen counts
    // only once two captures in a row agree and show what is awaited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool was_ready = false;
    PaneText previous;
    for (;;) {
        last = capture(coloured);
        const bool now_ready = ready(last);
        if (now_ready && was_ready && last.same_as(previous)) return true;
        // The deadline is tested after a capture, so `last` is filled even when `seconds` is 0;
        // success still takes at least two captures.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        was_ready = now_ready;
        previous = last;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace tvr::e2e
