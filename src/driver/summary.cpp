#include "driver/run.h"
#include "engine/escapes.h"

namespace tvr {

void print_summary(Run& run) {
    // A case-insensitive search is shown as it is compared: in capitals.
    RunSettings s = run.settings;
    if (s.case_insensitive) fold_search_case(s);
    Kit& kit = run.screen.kit;
    // The texts are data: whatever bytes they hold are shown, never obeyed.
    window_put_marked(kit, MarkedText("Search  string is '").data(s.search_start).text("'.\n"));
    if (s.span_mode) window_put_marked(kit, MarkedText("Search ending string is '").data(s.search_end).text("'.\n"));
    window_put_marked(kit, MarkedText("Replace string is '").data(s.replace_text).text("'.\n"));
    const bool one = run.file_count == 1;
    window_printf(kit, "There %s %lld file%s to search.\n\n", one ? "is" : "are", (long long)run.file_count,
                  one ? "" : "s");
}

}  // namespace tvr
