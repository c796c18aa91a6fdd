// What the program shows outside the input window: start-up, the title and work
// windows, the message box, and the two ways a run ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "kit/backend.h"
#include "kit/kit.h"
#include "screen/reporter.h"

namespace tvr {

// The user's screen and cursor as start_screen found them.
struct SavedScreen {
    std::optional<std::vector<Cell>> contents;
    int cursor_row = 0;
    int cursor_col = 0;
};

struct Screen {
    Kit kit;
    SavedScreen saved;
    const RunSettings* settings = nullptr;  // finish_run reads batch_mode
    std::optional<MarkedText> failure_cause;  // the line note_failure_cause made
    std::unique_ptr<Reporter> reporter;       // what the run shows of itself
};

// What a run shows of itself besides its windows: the designed lines, only the files
// that change and a total (-q), a diff (--diff), or nothing on standard output, which
// the filter's bytes hold.
enum class RunOutput { Designed, Quiet, Diff, Filter };

// Thrown by fail_run and finish_run; the program's entry point turns it into the exit
// status, so a run inside a test ends without ending the test.
struct RunEnded {
    int status;
};

// How finish_run ends a run.
enum class EndReason {
    Normal,  // the exit message, unless batch mode
    Quiet    // no exit message
};

// How fail_run ends a run.
enum class FailKind {
    Screen,  // the screen itself failed: at once, the terminal given back untouched
    Box      // the message in the error box
};

// Exit statuses.
constexpr int kStatusOk = 0;
constexpr int kStatusFailed = 1;

// Colours of the program's windows.
constexpr std::uint8_t kTitleAttr = 0x5C;
constexpr std::uint8_t kTitleNameAttr = 0x5F;
constexpr std::uint8_t kTitleTextAttr = 0x5B;
constexpr std::uint8_t kWorkAttr = 0x4F;
constexpr std::uint8_t kBoxAttr = 0x4F;
constexpr std::uint8_t kCaptionAttr = 0xCF;
constexpr std::uint8_t kInputAttr = 0x2F;
constexpr std::uint8_t kShadowAttr = 0x07;

// The fourth line of the title window.
extern const char* const kMakersNotice;

// Sets the screen up, with the reporter the mode and the output ask for; a change in
// place (in_place) ends with its total line in line mode too.
void start_screen(Screen& screen, Backend& backend, RunOutput output = RunOutput::Designed, bool in_place = false);
void open_title_window(Screen& screen);
void open_work_window(Screen& screen);
void add_shadow(Screen& screen);
// Ends the run as kind says: with the message in the error box, or at once.
[[noreturn]] void fail_run(Screen& screen, FailKind kind, const MarkedText& message);
// Notes that the failure about to be reported was caused by the system refusing
// something about path (the name the user knows) with error_number; the run's end then
// adds the line "tvr: PATH: REASON" to standard error.
void note_failure_cause(Screen& screen, const std::string& path, int error_number);
// Ends the run in the error box with message; when the system gave a reason (error is
// not 0), the line "tvr: PATH: REASON" names it, path being the name the user knows.
[[noreturn]] void fail_with_cause(Screen& screen, const std::string& path, int error, const MarkedText& message);
[[noreturn]] void finish_run(Screen& screen, EndReason reason, int status = kStatusOk);
// Ends the run when a signal came; the status is 128 plus its number.
void check_signals(Screen& screen);
// Line mode: writes what standard output holds back and ends the run in the error box
// when writing it has failed, so that no copy is made and no run reports success past
// a log that is lost. A closed pipe ends it through its signal instead.
void check_output_stream(Screen& screen);

}  // namespace tvr
