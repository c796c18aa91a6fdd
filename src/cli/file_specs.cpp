#include "cli/file_specs.h"

#include <cerrno>

#include "engine/escapes.h"
#include "platform/dir_search.h"

namespace tvr {

namespace {

// Each directory is searched through the pass's readings, so that it is read once
// however many file specifications name it; a signal is noticed between them and
// while a large directory is read.
void watch_signals(Run& run) {
    check_signals(run.screen);
    if (!run.readings.poll) run.readings.poll = [&run] { check_signals(run.screen); };
}

// The name the user knows for what a search could not read: the directory, as written
// and without its last separator, or the whole file specification when it is a name.
std::string unreadable_path(const std::string& file_spec) {
    const FileSpecPieces pieces = split_file_spec(file_spec);
    if (!has_wildcards(pieces.pattern)) return file_spec;
    std::string dir = pieces.directory;
    if (dir.size() > 1) dir.pop_back();
    return dir.empty() ? std::string(".") : dir;
}

}  // namespace

void hint_at_a_directory(Run& run, const std::string& file_spec) {
    if (file_spec.empty() || has_wildcards(file_spec) || !directory_id(system_path(file_spec))) return;
    std::string top = file_spec;
    while (top.size() > 1 && (top.back() == '/' || top.back() == '\\')) top.pop_back();
    const std::string below = top.back() == '/' || top.back() == '\\' ? top + "*" : top + "/*";
    run.screen.failure_cause =
        MarkedText("tvr: ").data(top).text(" is a directory: -t '").data(below).text("' walks it\n");
}

MarkedText no_match_message(const std::string& file_spec) {
    std::string shown = file_spec;
    for (char& c : shown) c = char(fold_byte(std::uint8_t(c)));
    return no_match_as_given(shown);
}

MarkedText no_match_as_given(const std::string& path) { return MarkedText("No files match '").data(path).text("'."); }

std::int64_t count_matching_files(Run& run, const std::string& file_spec) {
    watch_signals(run);
    FindRecord record;
    if (find_first(run.readings, file_spec, kFindFiles, record) != 0) {
        // A directory that cannot be read matches nothing, and says why.
        if (record.error != 0) note_failure_cause(run.screen, unreadable_path(file_spec), record.error);
        if (record.error == 0) hint_at_a_directory(run, file_spec);
        fail_run(run.screen, FailKind::Box, no_match_message(file_spec));
    }
    const std::string directory = system_path(split_file_spec(file_spec).directory);
    std::int64_t count = 0;
    do {
        ++count;
        if (record.is_link) run.linked_inputs.push_back({directory, record.name});
    } while (find_next(record) == 0);
    return count;
}

void add_file_spec(Run& run, const std::string& file_spec) {
    FileSpecTable& table = run.specs;
    const bool tree = run.settings.tree_mode != 0;
    const std::int64_t count = tree ? count_tree_files(run, file_spec) : count_matching_files(run, file_spec);
    run.file_count += count;
    table.entries.push_back(file_spec);
    run.tree_switch_unused = false;
    table.trees.push_back(tree);
    // Counted again once the output directory is known, to leave it out; a diff and a
    // change in place have none.
    const bool blind = tree && !run.settings.output_dir_given && run.writes_copies();
    table.blind_counts.push_back(blind ? count : 0);
}

void split_file_list(Run& run) {
    std::string& line = run.typed_file_list;
    FileSpecTable& table = run.specs;
    const auto too_many = [&] {
        if (table.count() == 20)
            fail_run(run.screen, FailKind::Box, "To many path/file specs specified (should be less than 20)....");
    };
    std::size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos) i = line.size();
    std::size_t start = i;
    table.entries.emplace_back();  // the first entry, filled in when it ends
    too_many();
    for (; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (start != std::string::npos) table.entries.back() = line.substr(start, i - start);
            start = std::string::npos;
            if (i + 1 < line.size() && line[i + 1] != ' ') {
                start = i + 1;
                table.entries.emplace_back();
            }
        }
        too_many();
    }
    if (start != std::string::npos) table.entries.back() = line.substr(start);
}

void check_output_directory(Run& run) {
    const std::string& dir = run.settings.output_dir;
    FindRecord record;
    if (find_first(dir, kFindAnyEntry, record) == 0) {
        run.screen.reporter->message("Output directory exists...\n");
    } else {
        run.screen.reporter->message("Output directory does not exist...\n");
        run.screen.reporter->message(MarkedText("Creating '").data(dir).text("'\n"));
        if (const int error = make_directory(dir))
            fail_with_cause(run.screen, dir, error, "Error creating output directory!!! Exiting....");
    }
    run.output_path.text = dir + "/";
    run.output_path.prefix_length = run.output_path.text.size();
}

void rewrite_matching_files(Run& run, const std::string& file_spec) {
    watch_signals(run);
    FindRecord record;
    const int found = find_first(run.readings, file_spec, kFindFiles, record);
    // Files gone since they were counted are simply not rewritten, but a directory that
    // can no longer be read is an error, not an empty one.
    if (found == kFindUnreadable) {
        run.pipeline->finish_pending();  // the files before it end first, as they would one at a time
        fail_with_cause(run.screen, unreadable_path(file_spec), record.error, "error opening input file.");
    }
    if (found != 0) return;
    const std::string written = split_file_spec(file_spec).directory;
    const std::string directory = system_path(written);
    // A change in place makes each new content, and renames it, relative to the
    // directory opened here, once for all the file specifications that name it.
    std::shared_ptr<DirectoryHandle> opened;
    if (run.opens_inputs_themselves()) {
        opened = run.directories.open(directory.empty() ? std::string(".") : directory);
        if (!opened) {
            run.pipeline->finish_pending();
            fail_with_cause(run.screen, unreadable_path(file_spec), errno, "error opening input file.");
        }
    }
    do {
        FoundFile file;
        file.input_path = directory + record.name;
        file.input_name = written + record.name;
        file.found_name = record.name;
        if (opened) {
            file.directory = opened;
            file.leaf = record.name;
        }
        run.pipeline->rewrite_file(std::move(file));
    } while (find_next(record) == 0);
}

}  // namespace tvr
