#include "cli/run.h"
#include "engine/escapes.h"

namespace tvr {

void print_summary(Run& run) {
    // A case-insensitive search is shown as it is compared: in capitals.
    RunSettings s = run.settings;
    if (s.case_insensitive) fold_search_case(s);
    Reporter& report = *run.screen.reporter;
    // The texts are data: whatever bytes they hold are shown, never obeyed.
    if (run.plan.pairs) {
        // A file of pairs stands for the two texts: its name and how many it holds.
        const std::size_t n = s.pairs.size();
        MarkedText line(std::string("Search and replace strings: ") + std::to_string(n) + (n == 1 ? " pair" : " pairs") +
                        " from ");
        if (s.pairs_file == "-")
            line.text("standard input");
        else
            line.text("'").data(s.pairs_file).text("'");
        report.message(line.text(".\n"));
    } else {
        report.message(MarkedText("Search  string is '").data(s.search_start).text("'.\n"));
        if (s.span_mode) report.message(MarkedText("Search ending string is '").data(s.search_end).text("'.\n"));
        report.message(MarkedText("Replace string is '").data(s.replace_text).text("'.\n"));
    }
    const bool one = run.file_count == 1;
    report.message(std::string("There ") + (one ? "is " : "are ") + std::to_string(run.file_count) + " file" +
                   (one ? "" : "s") + " to search.\n\n");
}

}  // namespace tvr
