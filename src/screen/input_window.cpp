#include "screen/input_window.h"

namespace tvr {

const char* const kAnswerTemplate = "???????????????????????????????????????????????????????";

namespace {

// Line mode: the answer comes from standard input; an empty line is read again.
void read_answer_line(Screen& screen, const std::string& prompt, const std::string& label, std::string& answer) {
    Kit& kit = screen.kit;
    kit.backend->write_error(prompt + "\n" + label + ": ");
    for (;;) {
        std::string line;
        if (!kit.backend->read_line(line, kit.poll)) {
            kit.backend->write_error("\n");
            finish_run(screen, kEndNormal);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        answer.clear();
        // A zero byte cannot stand in a text, as a key without a character cannot be typed.
        for (char c : line)
            if (c != '\0' && answer.size() < kAnswerLimit) answer += c;
        if (!answer.empty()) break;
    }
    window_puts(kit, answer);
}

}  // namespace

void prompt_line(Screen& screen, const std::string& prompt, const std::string& label, std::string& answer) {
    Kit& kit = screen.kit;
    if (!open_window(kit, 13, 2, 16, 78, 0, kInputAttr, kInputAttr))
        fail_run(screen, 1, "Can't open input window.  Try using command line.");
    add_shadow(screen);
    window_printf(kit, "%s\n%s: ", prompt.c_str(), label.c_str());
    if (kit.backend->line_mode()) {
        read_answer_line(screen, prompt, label, answer);
    } else {
        for (;;) {
            if (window_input(kit, answer, kAnswerTemplate) == kKitEsc) finish_run(screen, kEndNormal);
            if (!answer.empty()) break;
        }
    }
    close_window(kit);
}

}  // namespace tvr
