// The spine of a run: start-up, switches, prompts, summary, files, end.
#include <new>

#include "driver/early_answer.h"
#include "driver/file_lists.h"
#include "driver/file_specs.h"
#include "driver/run.h"
#include "engine/escapes.h"
#include "driver/staged_files.h"
#include "platform/dir_search.h"
#include "platform/in_place.h"
#include "platform/tree_walk.h"

namespace tvr {

namespace {

void process_files(Run& run) {
    // A diff makes no copies, and a change in place makes them beside the inputs.
    const bool copies = run.output != RunOutput::Diff && !run.in_place;
    if (copies) refuse_input_directories(run);
    run.pattern = make_pattern(run.settings);
    // When this fails (the name is an ordinary file, say), the first copy cannot be made.
    if (copies) run.output_directory.open(system_path(run.settings.output_dir));
    if (run.in_place) raise_open_files_limit();
    run.output_tree.start(run.output_directory);
    CopyingScope copying(run);
    // The rewriting pass is a new search: it reads each directory once more.
    run.readings = DirectoryReadings{};
    for (std::size_t i = 0; i < run.specs.entries.size(); ++i) {
        if (run.specs.is_tree(i))
            rewrite_tree_files(run, run.specs.entries[i]);
        else
            rewrite_matching_files(run, run.specs.entries[i]);
    }
    rewrite_listed_files(run);
    finish_pending_copies(run);
    if (run.in_place) staged_files(run).replace_all(run);
}

[[noreturn]] void run_steps(Run& run, const std::vector<std::string>& args, Backend& backend) {
    run.output = early_output(args);
    run.in_place = early_in_place(args);
    run.no_ignore = early_no_ignore(args);
    start_screen(run.screen, backend, run.output, run.in_place);
    open_title_window(run.screen);
    open_work_window(run.screen);
    if (const char* refusal = refused_combination(run.output, run.in_place, args))
        fail_run(run.screen, FailKind::Box, refusal);
    read_command_line(run, args);
    ask_missing_values(run);
    // From here on the settings are only read.
    print_summary(run);
    process_files(run);
    run.screen.reporter->run_ended(run.totals);
    finish_run(run.screen, EndReason::Normal);
}

}  // namespace

// Writing a copy over its own input would destroy the input before it is read, so a
// run whose output directory is one of its input directories never starts writing; nor
// does one with an input that is a link through a name in the output directory, which
// a copy would replace before the link is read.
void refuse_input_directories(Run& run) {
    const auto output = directory_id(system_path(run.settings.output_dir));
    if (!output) return;
    const char* const refusal = "Output directory must differ from the input directory.";
    for (std::size_t i = 0; i < run.specs.entries.size(); ++i) {
        const std::string dir = split_file_spec(run.specs.entries[i]).directory;
        const std::string path = dir.empty() ? std::string(".") : system_path(dir);
        // A tree must not lie inside the output directory either: its copies would be
        // written among its own files.
        const bool refused = run.specs.is_tree(i) ? directory_within(path, *output) : directory_id(path) == output;
        if (refused) fail_run(run.screen, FailKind::Box, refusal);
    }
    // A tree's copies go anywhere below the output directory.
    for (const bool tree : {false, true}) {
        for (const LinkedInput& link : tree ? run.linked_tree_inputs : run.linked_inputs) {
            const std::size_t cut = link.relative.rfind('/') + 1;  // 0 when the link lies in the top
            const std::shared_ptr<DirectoryHandle> dir = open_tree_directory(link.top, link.relative.substr(0, cut));
            if (dir && link_chain_enters(dir->fd(), link.relative.substr(cut), *output, tree))
                fail_run(run.screen, FailKind::Box, refusal);
        }
    }
    // A listed file's copy, too, goes anywhere below the output directory.
    if (listed_files_within(run, *output)) fail_run(run.screen, FailKind::Box, refusal);
}

int run_program(const std::vector<std::string>& args, Backend& backend, const RunHooks& hooks) {
    auto run = std::make_unique<Run>();
    run->hooks = hooks;
    run->screen.settings = &run->settings;
    run->screen.kit.faults = hooks.kit;
    try {
        run_steps(*run, args, backend);
    } catch (const RunEnded& end) {
        return end.status;
    } catch (const std::bad_alloc&) {
        try {
            fail_run(run->screen, FailKind::Box, "Not enough memory.");
        } catch (const RunEnded& end) {
            return end.status;
        }
    }
    return kStatusFailed;
}

}  // namespace tvr
