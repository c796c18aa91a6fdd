/*
 * Steps a local column across the row, leaving w->col alone; a cursor row outside the interior
 * draws nothing.
 */
#include "kit/kit.h"

namespace tvr {

void window_overlay(Kit& kit, const std::string& text) {
    Window* w = active_window(kit);
    if (!w || w->row < w->in_top() || w->row > w->in_bottom()) return;
    int col = w->col;
    for (unsigned char b : text) {
        if (col > w->in_right()) break;
        put_cell(kit.grid, w->row, col++, {b, w->text_attr});
    }
    kit_tick(kit);
}

}  // namespace tvr
