// The spine of a run: start-up, switches, prompts, summary, files, end.
#include <new>

#include <unistd.h>

#include "cli/file_lists.h"
#include "cli/file_specs.h"
#include "cli/run.h"
#include "pipeline/filter.h"
#include "platform/dir_search.h"
#include "platform/tree_walk.h"

namespace tvr {

namespace {

// Gives every file of the run to its pipeline, in the run's order. Each pass is a new
// search: it reads each directory once more.
void give_files(Run& run) {
    run.readings = DirectoryReadings{};
    for (std::size_t i = 0; i < run.specs.entries.size(); ++i) {
        if (run.specs.is_tree(i))
            rewrite_tree_files(run, run.specs.entries[i]);
        else
            rewrite_matching_files(run, run.specs.entries[i]);
    }
    rewrite_listed_files(run);
    run.pipeline->finish();
}

// -p: every change is asked about, in the run's order, and nothing is written; the
// workers look ahead for the files with a change while the user answers. Esc at a
// question ends the run here.
void review_changes(Run& run) {
    PipelineSetup setup;
    setup.writes = Writes::Review;
    setup.pattern = &*run.pattern;
    setup.binary_as_text = run.plan.binary;
    setup.hooks = run.hooks;
    setup.review = &run.review;
    setup.review_opens_itself = run.opens_inputs_themselves();
    run.pipeline = std::make_unique<Pipeline>(run.screen, setup);
    give_files(run);
    run.pipeline.reset();
}

void process_files(Run& run) {
    // A diff makes no copies, and a change in place makes them beside the inputs.
    if (run.writes_copies()) refuse_input_directories(run);
    run.pattern = make_pattern(search_terms(run.settings));
    if (run.plan.writes == Writes::StandardOutput) {
        run.totals = filter_stream(run.screen, *run.pattern, run.hooks, STDIN_FILENO, STDOUT_FILENO);
        return;
    }
    if (run.plan.review) review_changes(run);
    PipelineSetup setup;
    setup.writes = run.plan.writes;
    setup.pattern = &*run.pattern;
    if (run.writes_copies()) setup.output_directory = system_path(run.settings.output_dir);
    setup.output_prefix = run.output_path.text.substr(0, run.output_path.prefix_length);
    setup.binary_as_text = run.plan.binary;
    setup.hooks = run.hooks;
    // The answers of the review: each file's work takes only the changes taken.
    if (run.plan.review) setup.review = &run.review;
    run.pipeline = std::make_unique<Pipeline>(run.screen, setup);
    give_files(run);
    run.totals = run.pipeline->totals();
}

[[noreturn]] void run_steps(Run& run, Backend& backend) {
    start_screen(run.screen, backend, run.plan.shown(), run.in_place());
    open_title_window(run.screen);
    open_work_window(run.screen);
    if (run.plan.refusal) fail_run(run.screen, FailKind::Box, run.plan.refusal);
    read_command_line(run);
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
    return run_program(plan_run(args), backend, hooks);
}

int run_program(const RunPlan& plan, Backend& backend, const RunHooks& hooks) {
    auto run = std::make_unique<Run>();
    run->plan = plan;
    run->hooks = hooks;
    run->screen.settings = &run->settings;
    run->screen.kit.faults = hooks.kit;
    try {
        run_steps(*run, backend);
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
