// The line editor of the input window and the key reader behind it.
#include "kit/kit.h"

namespace tvr {

std::uint16_t read_key(Kit& kit) {
    static const WaitPoll kNoPoll = [] {};
    for (;;) {
        kit.backend->present(kit.grid, kit.cursor_row, kit.cursor_col, true);
        const InputEvent e = kit.backend->read_input(kit.poll ? kit.poll : kNoPoll);
        switch (e.kind) {
        case InputEvent::Key:
            return e.code;
        case InputEvent::MouseLeftUp:
            if (kit.mouse_level > 0) return kKeyEnter;
            break;
        case InputEvent::MouseRightUp:
            if (kit.mouse_level > 0) return kKeyEsc;
            break;
        case InputEvent::MouseMove:
            if (kit.mouse_level > 0) return kKeyRight;
            break;
        }
    }
}

// Every position of the template is a '?', which takes a character of any value; the
// template's length is the longest line.
int window_input(Kit& kit, std::string& buffer, const std::string& template_text) {
    if (kit.windows.empty()) return kKitNoWindow;
    if (template_text.empty() || template_text.find_first_not_of('?') != std::string::npos)
        return kKitBadTemplate;
    const std::size_t limit = template_text.size();
    std::string typed;
    for (;;) {
        const std::uint8_t ch = std::uint8_t(read_key(kit) & 0xFF);
        if (ch == 0) continue;
        if (ch == 27 && kit.esc_enabled) {
            buffer.clear();
            return kKitEsc;
        }
        if (ch == 13) {
            buffer = typed;
            return kKitOk;
        }
        if (ch == 8) {
            if (!typed.empty()) {
                window_puts(kit, "\b \b");
                typed.pop_back();
            }
            continue;
        }
        if (typed.size() >= limit) continue;
        typed += char(ch);
        window_puts(kit, std::string(1, char(ch)));
    }
}

}  // namespace tvr
