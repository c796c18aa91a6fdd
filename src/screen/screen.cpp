#include "screen/screen.h"

#include <cstring>

#include "platform/signals.h"

namespace tvr {

const char* const kMakersNotice = "Linux edition (c) 2026 tvr developers";

void check_signals(Screen& screen) {
    if (const int sig = pending_signal()) finish_run(screen, EndReason::Quiet, 128 + sig);
}

void check_output_stream(Screen& screen) {
    if (!screen.kit.backend) return;
    const int error_number = screen.kit.backend->flush_output();
    check_signals(screen);
    if (error_number == 0) return;
    note_failure_cause(screen, "standard output", error_number);
    fail_run(screen, FailKind::Box, "error writing standard output.");
}

void start_screen(Screen& screen, Backend& backend) {
    init_video(screen.kit, backend);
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
    // In line mode everything the run prints here also goes to standard output.
    set_window_echo(screen.kit, true);
}

void add_shadow(Screen& screen) { shadow_window(screen.kit, kShadowAttr); }

void note_failure_cause(Screen& screen, const std::string& path, int error_number) {
    screen.failure_cause = MarkedText("tvr: ").data(path).text(": ").text(std::strerror(error_number)).text("\n");
}

void show_message_box(Screen& screen, const std::string& caption, const MarkedText& message) {
    Kit& kit = screen.kit;
    if (!open_window(kit, 21, 5, 23, 75, 0, kBoxAttr, kBoxAttr)) fail_run(screen, FailKind::Screen, "");
    set_window_title(kit, caption, 2, kCaptionAttr);
    window_put_marked(kit, message);
    if (kit.backend->line_mode()) {
        kit.backend->write_error(MarkedText(caption + " ").append(message).text("\n"));
        return;
    }
    read_key(kit);
}

void fail_run(Screen& screen, FailKind kind, const MarkedText& message) {
    if (kind == FailKind::Box) {
        show_message_box(screen, "[Error Message]", message);
        // Line mode: right after the box line; screen mode: once the terminal is back.
        if (screen.failure_cause && screen.kit.backend->line_mode()) {
            screen.kit.backend->write_error(*screen.failure_cause);
            screen.failure_cause.reset();
        }
        finish_run(screen, EndReason::Quiet, kStatusFailed);
    }
    // The screen itself failed: nothing more is drawn, but the terminal is given back.
    if (screen.kit.backend) screen.kit.backend->leave();
    throw RunEnded{kStatusFailed};
}

void finish_run(Screen& screen, EndReason reason, int status) {
    Kit& kit = screen.kit;
    // A run that would end well has first to have its log written.
    if (status == kStatusOk) check_output_stream(screen);
    if (reason == EndReason::Normal && !(screen.settings && screen.settings->batch_mode))
        show_message_box(screen, "[Exit Message]", "Normal Completion.");
    restore_screen(kit, screen.saved.contents);
    set_cursor(kit, screen.saved.cursor_row, screen.saved.cursor_col);
    if (kit.mouse_level != 0) hide_mouse(kit);
    show_cursor(kit);
    kit.backend->restored(kit.grid, kit.cursor_row, kit.cursor_col);
    kit.backend->leave();
    if (screen.failure_cause) kit.backend->write_error(*screen.failure_cause);
    throw RunEnded{status};
}

}  // namespace tvr
