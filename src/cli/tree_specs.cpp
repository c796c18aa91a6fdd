// File specifications that name whole trees (-t): the directory part is the top, the
// last component is matched in every directory below it, and each copy keeps its path
// below the top.
#include "cli/file_specs.h"

#include <algorithm>

#include "engine/escapes.h"
#include "parallel/tree_read_ahead.h"
#include "platform/dir_search.h"
#include "platform/tree_walk.h"

namespace tvr {

namespace {

// Reads the directories of a tree ahead of its walk on the run's threads, where it has
// more than one and the limit on open files leaves room for the directories held open
// meanwhile; none otherwise, and the walk reads each directory itself as it comes to it.
// The counting pass waits for nothing else, and reads on them all; the rewriting pass
// keeps them for the files, and a quarter of them keep well ahead of its walk.
std::unique_ptr<TreeReadAhead> read_ahead_of(const Run& run, TreeWalk& walk, bool counting) {
    const unsigned threads = run.hooks.threads ? run.hooks.threads : default_thread_count();
    if (threads < 2 || DirectoryChain::share() < DirectoryChain::kMostOpen) return nullptr;
    auto ahead = std::make_unique<TreeReadAhead>(walk, counting ? threads : std::max(threads / 4, 1u));
    walk.ahead = ahead.get();
    return ahead;
}

// The ignore files a walk follows: none with --no-ignore.
IgnoreFiles* ignore_files(Run& run) { return run.plan.no_ignore ? nullptr : &run.ignore_files; }

// The output directory, once it is known, is never walked into.
std::optional<FileId> output_to_skip(const Run& run) {
    if (!run.settings.output_dir_given) return std::nullopt;
    return directory_id(system_path(run.settings.output_dir));
}

// A directory of the tree that cannot be read ends the run, naming it.
[[noreturn]] void fail_unreadable(Run& run, const std::string& file_spec, const TreeWalk& walk) {
    note_failure_cause(run.screen, walk.error_path, walk.error);
    fail_run(run.screen, FailKind::Box, no_match_message(file_spec));
}

// With first_only, the walk ends at the first file found.
std::int64_t count_below(Run& run, const std::string& file_spec, const std::optional<FileId>& skip,
                         bool first_only) {
    const FileSpecPieces pieces = split_file_spec(file_spec);
    TreeWalk walk;
    // The count only counts: a directory read ahead a moment before, by descriptors and
    // never through a link, is counted as it was read.
    walk.recheck_ahead = false;
    const std::unique_ptr<TreeReadAhead> ahead = read_ahead_of(run, walk, true);
    // A long walk notices a signal, and lets the screen catch up, at every directory.
    const auto poll = [&run] {
        check_signals(run.screen);
        kit_tick(run.screen.kit);
    };
    if (!start_tree_walk(walk, pieces.directory, pieces.pattern, skip, poll, ignore_files(run)))
        fail_unreadable(run, file_spec, walk);
    std::int64_t count = 0;
    TreeFile file;
    while (next_tree_file(walk, file)) {
        if ((++count & 1023) == 0) check_signals(run.screen);
        if (file.is_link) run.linked_tree_inputs.push_back({pieces.directory, file.relative});
        if (first_only) return count;
    }
    if (walk.error) fail_unreadable(run, file_spec, walk);
    return count;
}

// A directory of the tree that cannot be read in the rewriting pass ends the run once
// the files before it have ended, as they would one at a time.
[[noreturn]] void fail_opening(Run& run, const TreeWalk& walk) {
    run.pipeline->finish_pending();
    note_failure_cause(run.screen, walk.error_path, walk.error);
    fail_run(run.screen, FailKind::Box, "error opening input file.");
}

}  // namespace

std::int64_t count_tree_files(Run& run, const std::string& file_spec) {
    // Where nobody sees the summary (a quiet log, a diff), its count is not needed, and
    // the tree is walked once, in the rewriting pass: here the walk only makes sure that
    // the tree holds a file, as the designed count does. Copies need the whole count,
    // whose links are checked against the output directory before the first is made.
    const bool first_only = !run.writes_copies() && !run.screen.reporter->shows_messages();
    const std::int64_t count = count_below(run, file_spec, output_to_skip(run), first_only);
    if (count == 0) {
        hint_at_a_directory(run, file_spec);
        fail_run(run.screen, FailKind::Box, no_match_message(file_spec));
    }
    return count;
}

void recount_blind_trees(Run& run) {
    FileSpecTable& table = run.specs;
    for (std::size_t i = 0; i < table.blind_counts.size(); ++i) {
        if (table.blind_counts[i] == 0) continue;
        run.file_count += count_tree_files(run, table.entries[i]) - table.blind_counts[i];
        table.blind_counts[i] = 0;
    }
}

void rewrite_tree_files(Run& run, const std::string& file_spec) {
    const FileSpecPieces pieces = split_file_spec(file_spec);
    TreeWalk walk;
    // While a long walk finds nothing to give, the copies given before it are shown as
    // they end, and a signal is noticed.
    const auto poll = [&run] {
        check_signals(run.screen);
        run.pipeline->commit_ready();
        kit_tick(run.screen.kit);
    };
    // Copies in the making each hold their directory open: under a tight limit on open
    // files, a deep tree needs them ended before the walk can go on.
    walk.make_room = [&run] { return run.pipeline->release_held_files(); };
    const std::unique_ptr<TreeReadAhead> ahead = read_ahead_of(run, walk, false);
    if (!start_tree_walk(walk, pieces.directory, pieces.pattern, output_to_skip(run), poll, ignore_files(run)))
        fail_opening(run, walk);
    const std::string directory = system_path(pieces.directory);
    TreeFile file;
    while (next_tree_file(walk, file)) {
        FoundFile job;
        job.input_path = directory + file.relative;
        job.input_name = pieces.directory + file.relative;
        job.found_name = std::move(file.relative);
        job.directory = std::move(file.directory);
        job.leaf = std::move(file.name);
        run.pipeline->rewrite_file(std::move(job));
    }
    if (walk.error) fail_opening(run, walk);
}

}  // namespace tvr
