#include "driver/run.h"

namespace tvr {

void print_summary(Run& run) {
    const RunSettings& s = run.settings;
    Kit& kit = run.screen.kit;
    window_printf(kit, "Search  string is '%s'.\n", s.search_start.c_str());
    if (s.span_mode) window_printf(kit, "Search ending string is '%s'.\n", s.search_end.c_str());
    window_printf(kit, "Replace string is '%s'.\n", s.replace_text.c_str());
    const bool one = run.file_count == 1;
    window_printf(kit, "There %s %lld file%s to search.\n\n", one ? "is" : "are", (long long)run.file_count,
                  one ? "" : "s");
}

}  // namespace tvr
