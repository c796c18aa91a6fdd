#include "screen/prompt.h"

namespace tvr {

const char* const kAnswerTemplate = "???????????????????????????????????????????????????????";

void prompt_line(Screen& screen, const std::string& prompt, const std::string& label, std::string& answer) {
    Kit& kit = screen.kit;
    if (!open_window(kit, 13, 2, 16, 78, 0, kInputAttr, kInputAttr))
        fail_run(screen, FailKind::Box, "Can't open input window.  Try using command line.");
    add_shadow(screen);
    window_printf(kit, "%s\n%s: ", prompt.c_str(), label.c_str());
    screen.reporter->answer(prompt, label, answer);
    close_window(kit);
}

// A script that gives no answer, or one the program cannot hold, has not had its job
// done: the run ends in the error box.
void read_answer_line(Screen& screen, std::string& line) {
    Kit& kit = screen.kit;
    const LineRead read = kit.backend->read_line(line, kAnswerLineLimit, kit.poll);
    if (read.status == LineRead::Line) return;
    kit.backend->write_error("\n");  // the box line goes below the question's
    if (read.status == LineRead::End) fail_run(screen, FailKind::Box, "End of input before an answer.");
    if (read.status == LineRead::TooLong) fail_run(screen, FailKind::Box, "Answer too long.");
    note_failure_cause(screen, "standard input", read.error_number);
    fail_run(screen, FailKind::Box, "error reading standard input.");
}

}  // namespace tvr
