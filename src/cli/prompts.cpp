// Whatever the command line left out, asked for in the order search, replace, files,
// directory. A file of pairs stands for the search and the replace texts: it is read
// where they would be asked for, once every switch that bears on it (-c, --keep-case)
// has been met wherever it stands.
#include "cli/file_specs.h"
#include "cli/pairs_file.h"
#include "cli/run.h"
#include "screen/prompt.h"

namespace tvr {

void ask_missing_values(Run& run) {
    RunSettings& s = run.settings;
    std::string answer;
    if (run.plan.pairs) {
        take_pairs_file(run);
    } else if (!s.search_given) {
        prompt_line(run.screen, "Please specify a SEARCH string...", "search for", answer);
        convert_search_text(run, answer);
        if (s.search_start.empty()) fail_run(run.screen, FailKind::Box, "Search string cannot be empty.");
    }
    if (!s.replace_given && !run.plan.pairs) {
        prompt_line(run.screen, "Please specify a REPLACE string....", "replace with", answer);
        convert_replace_text(run, answer);
    }
    if (run.file_count == 0) {
        prompt_line(run.screen, "Please specify the file(s) to perform search & replace on.", "files",
                    run.typed_file_list);
        split_file_list(run);
        const std::vector<std::string> typed = run.specs.entries;
        run.specs.entries.clear();
        for (const std::string& spec : typed) add_file_spec(run, spec);
    }
    // A diff writes no copies, and a change in place writes them beside the inputs:
    // neither needs a directory for them.
    if (!s.output_dir_given && run.writes_copies()) {
        prompt_line(run.screen, "Please specify the OUTPUT directory.", "Directory", answer);
        s.output_dir = answer;
        check_output_directory(run);
        s.output_dir_given = 1;
    }
    recount_blind_trees(run);
}

}  // namespace tvr
