#include "screen/prompt.h"

namespace tvr {

const char* const kAnswerTemplate = "???????????????????????????????????????????????????????";

namespace {

// Line mode: the whole line from standard input is the answer (its zero bytes dropped);
// an empty line is read again. A script that gives no answer, or one the program
// cannot hold, has not had its job done: the run ends in the error box.
void read_answer_line(Screen& screen, const std::string& prompt, const std::string& label, std::string& answer) {
    Kit& kit = screen.kit;
    kit.backend->write_error(prompt + "\n" + label + ": ");
    std::string line;
    for (;;) {
        const LineRead read = kit.backend->read_line(line, kAnswerLineLimit, kit.poll);
        if (read.status != LineRead::Line) {
            kit.backend->write_error("\n");  // the box line goes below the prompt's
            if (read.status == LineRead::End) fail_run(screen, FailKind::Box, "End of input before an answer.");
            if (read.status == LineRead::TooLong) fail_run(screen, FailKind::Box, "Answer too long.");
            note_failure_cause(screen, "standard input", read.error_number);
            fail_run(screen, FailKind::Box, "error reading standard input.");
        }
        // A zero byte cannot stand in a text, as a key without a character cannot be typed.
        answer.clear();
        for (char c : line)
            if (c != '\0') answer += c;
        if (!answer.empty()) break;
    }
    window_put_data(kit, answer);
}

}  // namespace

void prompt_line(Screen& screen, const std::string& prompt, const std::string& label, std::string& answer) {
    Kit& kit = screen.kit;
    if (!open_window(kit, 13, 2, 16, 78, 0, kInputAttr, kInputAttr))
        fail_run(screen, FailKind::Box, "Can't open input window.  Try using command line.");
    add_shadow(screen);
    window_printf(kit, "%s\n%s: ", prompt.c_str(), label.c_str());
    if (kit.backend->line_mode()) {
        read_answer_line(screen, prompt, label, answer);
    } else {
        for (;;) {
            if (window_input(kit, answer, kAnswerTemplate) == kKitEsc) finish_run(screen, EndReason::Normal);
            if (!answer.empty()) break;
        }
    }
    close_window(kit);
}

}  // namespace tvr
