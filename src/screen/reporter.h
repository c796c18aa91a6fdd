// What a run shows of itself, told event by event to one reporter. The designed screen
// mode and the designed line mode are two reporters; a quiet log and a diff are others.
// Every reporter draws the work window the same way (the kit keeps it in memory in line
// mode too); they differ in what reaches the terminal and the standard streams.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit/marked_text.h"

namespace tvr {

struct Screen;
struct FileProgress;
struct DiffText;
struct ChangeView;

// What the user answered about one change of a review. Esc, which ends the run, never
// comes back.
enum class ReviewAnswer {
    Take,       // y: this change
    Leave,      // n: not this one
    TakeFile,   // a: this change and every later one in the file
    LeaveFile,  // d: neither this change nor any later one in the file
    TakeAll,    // A: this change and every one left
    Stop        // q: no more changes; those taken are made
};

// Why a change in place, and its preview, leave an input alone.
enum class LeftAlone {
    Link,   // a symbolic link, never written through
    Binary  // a binary file (a zero byte among its first bytes)
};

// What a run did, for the line that ends it.
struct RunTotals {
    std::uint64_t replacements = 0;
    std::uint64_t changed = 0;  // files with at least one replacement
    std::uint64_t files = 0;    // every file the run met
    std::uint64_t links_left_alone = 0;   // inputs a change in place does not write through
    std::uint64_t binary_left_alone = 0;  // binary files a change in place does not touch
};

class Reporter {
public:
    virtual ~Reporter() = default;

    // The program's own lines of the work window: switch messages, the usage text, the
    // output directory's lines, the summary.
    virtual void message(const MarkedText& text) = 0;
    // Whether those lines reach the user (the screen, or standard output), or only the
    // work window kept in memory.
    virtual bool shows_messages() const { return true; }
    // A file's progress line, as far as its name; then, while a long file is read, how far
    // it has come; then the count that ends the line.
    virtual void file_started(const std::string& name) = 0;
    virtual void file_progress(FileProgress& progress) = 0;
    virtual void file_done(std::uint64_t replacements) = 0;
    // Instead of the count: the input is one that a change in place leaves alone;
    // would_change tells whether it holds a replacement all the same.
    virtual void file_left_alone(LeftAlone why, bool would_change) = 0;
    // A message box (help, error, exit): drawn, and in screen mode waited on.
    virtual void box(const std::string& caption, const MarkedText& message) = 0;
    // The line "tvr: PATH: REASON" of the failure whose box was just shown.
    virtual void failure_cause(const MarkedText& line) = 0;
    // A line for standard error about how the run was asked for, which goes on.
    virtual void hint(const MarkedText& line) = 0;
    // One answer, never empty, to the question the input window shows.
    virtual void answer(const std::string& prompt, const std::string& label, std::string& answer) = 0;
    // The question of a review about one change of the file at path.
    virtual ReviewAnswer review(const std::string& path, const ChangeView& view) = 0;
    // The change of a file as a diff, or part of it.
    virtual void file_diff(const DiffText& text) { (void)text; }
    // The run completed normally with these totals, just before it ends.
    virtual void run_ended(const RunTotals& totals) = 0;
    // The run is ending: whatever the work window is still owed is drawn into it, before
    // the screen goes back.
    virtual void window_settled() {}
    // The terminal has been given back at the end of the run.
    virtual void after_screen() {}
};

// The designed screen mode: the windows on the terminal; the count of a long file shows
// its percentage until it is done; a box waits for a key; the reason of a failure and the
// total line come once the terminal is given back.
std::unique_ptr<Reporter> make_screen_reporter(Screen& screen);
// The designed line mode: every line of the work window on standard output, a box on
// standard error, the answers read from standard input; no total line.
// With with_total (a change in place), the total line ends it.
std::unique_ptr<Reporter> make_line_reporter(Screen& screen, bool with_total = false);
// Line mode with -q: on standard output only the progress lines of files with a
// replacement, then the total line.
std::unique_ptr<Reporter> make_quiet_reporter(Screen& screen);
// Line mode with --diff: standard output is the diff's alone; the total line goes to
// standard error.
std::unique_ptr<Reporter> make_diff_reporter(Screen& screen);
// Line mode for the filter: standard output is the rewritten bytes' alone; errors and
// hints go to standard error; no line of the work window, no exit box, no total; a
// value the command line left out cannot be asked for.
std::unique_ptr<Reporter> make_filter_reporter(Screen& screen);

// "Total: N replacements in M of K files.", or "...files; L links left alone."
std::string total_line(const RunTotals& totals);

}  // namespace tvr
