/*
 * Sets up the terminal for a run, opens its fixed windows and ends the run. start_screen picks the
 * reporter, saves the user's screen and cursor in Screen, and must come before the other calls,
 * because finish_run restores from what it saved. Failures and signals lead to fail_run or
 * finish_run, and both leave by throwing RunEnded, so code after them does not run. A boxed
 * failure goes through finish_run too, while a failure of the screen itself skips the restoring.
 */
#include "screen/screen.h"

#include <cerrno>
#include <cstring>

#include "platform/signals.h"

namespace tvr {

const char* const kMakersNotice = "Linux edition (c) 2026 tvr developers";

void check_signals(Screen& screen) {
    // SIGINT, number 2, gives status 130. As this is never 0, finish_run does not flush again and
    // cannot come back here through check_output_stream.
    if (const int sig = pending_signal()) finish_run(screen, EndReason::Quiet, 128 + sig);
}

void check_output_stream(Screen& screen) {
    if (!screen.kit.backend) return;
    const int error_number = screen.kit.backend->flush_output();
    // Signals come before the error, so that a write that failed along with a signal ends with the
    // signal's status and not in the error box.
    check_signals(screen);
    if (error_number == 0) return;
    note_failure_cause(screen, "standard output", error_number);
    fail_run(screen, FailKind::Box, "error writing standard output.");
}

void start_screen(Screen& screen, Backend& backend, RunOutput output, bool in_place) {
    init_video(screen.kit, backend);
    // A diff and a quiet log are kinds of line mode; on a screen, -q changes nothing. The
    // filter's standard output is its data's, whatever the terminal.
    if (output == RunOutput::Filter)
        screen.reporter = make_filter_reporter(screen);
    else if (!backend.line_mode())
        screen.reporter = make_screen_reporter(screen);
    else if (output == RunOutput::Quiet)
        screen.reporter = make_quiet_reporter(screen);
    else if (output == RunOutput::Diff)
        screen.reporter = make_diff_reporter(screen);
    else
        screen.reporter = make_line_reporter(screen, in_place);
    // The lambda holds a reference, so the Screen must stay at its address while the kit can poll.
    // The reporter is already set, which finish_run needs if a signal is found.
    screen.kit.poll = [&screen] { check_signals(screen); };
    read_cursor(screen.kit, screen.saved.cursor_row, screen.saved.cursor_col);
    screen.saved.contents = save_screen(screen.kit);
    if (!screen.saved.contents) fail_run(screen, FailKind::Screen, "");
    if (init_mouse(screen.kit)) set_mouse_level(screen.kit, 3);
}

void open_title_window(Screen& screen) {
    Kit& kit = screen.kit;
    if (!open_window(kit, 0, 19, 5, 60, 0, kTitleAttr, kTitleAttr)) fail_run(screen, FailKind::Screen, "");
    add_shadow(screen);
    center_line(kit, 0, kTitleNameAttr, "TELVAR Version 1.02");
    center_line(kit, 1, kTitleTextAttr, "File Search and replace utility.");
    center_line(kit, 2, kTitleTextAttr, "More shareware from Brightfold.");
    center_line(kit, 3, kTitleTextAttr, kMakersNotice);
}

void open_work_window(Screen& screen) {
    if (!open_window(screen.kit, 7, 1, 19, 79, 0, kWorkAttr, kWorkAttr)) fail_run(screen, FailKind::Screen, "");
}

void add_shadow(Screen& screen) { shadow_window(screen.kit, kShadowAttr); }

// An interrupted call is a signal noted first: the run ends as the signal ends it.
void note_failure_cause(Screen& screen, const std::string& path, int error_number) {
    // Returns when no signal is pending, and the cause is then noted like any other.
    if (error_number == EINTR) check_signals(screen);
    screen.failure_cause = MarkedText("tvr: ").data(path).text(": ").text(std::strerror(error_number)).text("\n");
}

void fail_run(Screen& screen, FailKind kind, const MarkedText& message) {
    // Before start_screen has made a reporter there is nothing to draw a box with, so even a Box
    // failure ends at once.
    if (kind == FailKind::Box && screen.reporter) {
        screen.reporter->box("[Error Message]", message);
        if (screen.failure_cause) {
            screen.reporter->failure_cause(*screen.failure_cause);
            screen.failure_cause.reset();
        }
        finish_run(screen, EndReason::Quiet, kStatusFailed);
    }
    // The screen itself failed: nothing more is drawn, but the terminal is given back.
    if (screen.kit.backend) screen.kit.backend->leave();
    throw RunEnded{kStatusFailed};
}

void fail_with_cause(Screen& screen, const std::string& path, int error, const MarkedText& message) {
    if (error != 0) note_failure_cause(screen, path, error);
    fail_run(screen, FailKind::Box, message);
}

void finish_run(Screen& screen, EndReason reason, int status) {
    Kit& kit = screen.kit;
    // A run that would end well has first to have its log written.
    if (status == kStatusOk) check_output_stream(screen);
    // Null settings count as not being in batch mode.
    if (reason == EndReason::Normal && !(screen.settings && screen.settings->batch_mode))
        screen.reporter->box("[Exit Message]", "Normal Completion.");
    screen.reporter->window_settled();
    restore_screen(kit, screen.saved.contents);
    set_cursor(kit, screen.saved.cursor_row, screen.saved.cursor_col);
    if (kit.mouse_level != 0) hide_mouse(kit);
    show_cursor(kit);
    // The grid is handed over after the restore, so it holds the user's contents and cursor, not
    // the program's windows.
    kit.backend->restored(kit.grid, kit.cursor_row, kit.cursor_col);
    kit.backend->leave();
    screen.reporter->after_screen();
    throw RunEnded{status};
}

}  // namespace tvr
