// Start-up of the kit, the hardware cursor, the screen copy and the mouse.
#include <algorithm>

#include "kit/kit.h"

namespace tvr {

// The layout is made for 80 columns and 25 rows: a smaller terminal shows the part of
// the grid that fits, a larger one gets a larger grid.
int init_video(Kit& kit, Backend& backend) {
    kit.backend = &backend;
    kit.windows.clear();
    kit.next_handle = 1;
    kit.opens = 0;
    kit.monochrome = backend.monochrome();
    kit.blink = backend.blink();
    kit.utf8 = backend.utf8_locale();
    kit.grid = CellGrid(std::max(backend.rows(), 25), std::max(backend.cols(), 80));
    backend.initial_cells(kit.grid);
    backend.initial_cursor(kit.cursor_row, kit.cursor_col);
    kit.cursor_hidden = backend.cursor_hidden();
    if (kit.cursor_hidden) kit.cursor_start_line = 0x20;
    return kit.monochrome ? 1 : 0;
}

void read_cursor(const Kit& kit, int& row, int& col) {
    row = kit.cursor_row;
    col = kit.cursor_col;
}

void set_cursor(Kit& kit, int row, int col) {
    kit.cursor_row = row;
    kit.cursor_col = col;
}

void show_cursor(Kit& kit) {
    if (kit.cursor_start_line & 0x30) {
        kit.cursor_start_line = 6;
        kit.cursor_end_line = 7;
        kit.cursor_hidden = false;
    }
    if (kit.backend) kit.backend->show_cursor();
}

std::optional<std::vector<Cell>> save_screen(Kit& kit) {
    if (kit.faults.fail_save) return std::nullopt;
    return kit.grid.cells;
}

void restore_screen(Kit& kit, std::optional<std::vector<Cell>>& saved) {
    if (kit.backend) kit.backend->before_restore(kit.grid);
    if (saved && saved->size() == kit.grid.cells.size()) kit.grid.cells = *saved;
    saved.reset();
}

int init_mouse(Kit& kit) {
    kit.mouse_present = kit.backend && kit.backend->enable_mouse();
    if (kit.mouse_present) kit.mouse_level = 1;
    return kit.mouse_present ? 1 : 0;
}

void set_mouse_level(Kit& kit, int level) {
    if (kit.mouse_level == 0) return;
    kit.mouse_level = std::clamp(level, 0, 3);
}

// The pointer is never shown, so there is nothing to take away.
void hide_mouse(Kit&) {}

void kit_tick(Kit& kit) {
    if (kit.backend) kit.backend->present(kit.grid, kit.cursor_row, kit.cursor_col, false);
}

Window* active_window(Kit& kit) { return kit.windows.empty() ? nullptr : &kit.windows.back(); }

}  // namespace tvr
