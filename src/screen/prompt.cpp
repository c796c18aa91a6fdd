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

}  // namespace tvr
