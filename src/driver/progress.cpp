#include "driver/progress.h"

#include <algorithm>
#include <cstdio>

namespace tvr {

void show_file_progress(Screen& screen, FileProgress& progress) {
    Kit& kit = screen.kit;
    if (!kit.backend || kit.backend->line_mode() || progress.size == 0) return;
    if (std::chrono::steady_clock::now() - progress.start < kProgressAfter) return;
    // A file that has grown since it was opened stays at 99 until it is done.
    const int percent = int(std::min<std::uint64_t>(progress.done * 100 / progress.size, 99));
    if (percent == progress.shown) return;
    progress.shown = percent;
    char text[16];
    std::snprintf(text, sizeof text, "  %2d%%", percent);
    window_overlay(kit, text);
}

}  // namespace tvr
