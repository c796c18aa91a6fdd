// The line editor of the input window and the key reader behind it.
#include "kit/data_cells.h"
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

namespace {

// Draws the answer's field anew where it changed: back over the cells that differ, the
// new cells, then blanks over cells no longer used. Only the program's own backspaces
// and blanks move the cursor; the typed bytes are drawn as data.
void redraw_field(Kit& kit, const std::vector<DataCell>& shown, const std::string& typed,
                  const std::vector<DataCell>& cells) {
    std::size_t same = 0;
    while (same < shown.size() && same < cells.size() && shown[same] == cells[same]) ++same;
    if (shown.size() > same) window_puts(kit, std::string(shown.size() - same, '\b'));
    put_data_cells(kit, typed, cells, same);
    if (shown.size() > cells.size()) {
        const std::size_t gone = shown.size() - cells.size();
        window_puts(kit, std::string(gone, ' ') + std::string(gone, '\b'));
    }
}

}  // namespace

// Every position of the template is a '?', which takes a character of any value; the
// template's length is the longest line, in cells. In a UTF-8 locale a character typed
// as several bytes takes one cell, and Backspace takes back all of its bytes.
int window_input(Kit& kit, std::string& buffer, const std::string& template_text) {
    if (kit.windows.empty()) return kKitNoWindow;
    if (template_text.empty() || template_text.find_first_not_of('?') != std::string::npos)
        return kKitBadTemplate;
    const std::size_t limit = template_text.size();
    std::string typed;
    std::vector<DataCell> shown;  // the cells of the field as drawn
    for (;;) {
        const std::uint8_t ch = std::uint8_t(read_key(kit) & 0xFF);
        if (ch == 0) continue;
        if (ch == 27) {
            buffer.clear();
            return kKitEsc;
        }
        if (ch == 13) {
            buffer = typed;
            return kKitOk;
        }
        std::string next = typed;
        if (ch == 8) {
            if (typed.empty()) continue;
            next.resize(shown.back().start);
        } else {
            next += char(ch);
        }
        std::vector<DataCell> cells = data_cells(next, kit.utf8, true);
        if (ch != 8 && cells.size() > limit) continue;
        redraw_field(kit, shown, next, cells);
        typed.swap(next);
        shown.swap(cells);
    }
}

}  // namespace tvr
