// The run: everything one start of the program knows, and its entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/plan.h"
#include "core/run_settings.h"
#include "engine/rewriter.h"
#include "kit/backend.h"
#include "pipeline/pipeline.h"
#include "platform/dir_search.h"
#include "platform/directory_chain.h"
#include "platform/ignore_files.h"
#include "screen/screen.h"

namespace tvr {

// The file specifications of the run, in the order given.
struct FileSpecTable {
    std::vector<std::string> entries;
    // For each entry: whether it names a whole tree (-t came before it), and, for a tree
    // counted before the output directory was known, its count, to be made again once
    // the output directory can be left out of it.
    std::vector<bool> trees;
    std::vector<std::int64_t> blind_counts;
    std::int64_t count() const { return std::int64_t(entries.size()); }
    bool is_tree(std::size_t i) const { return i < trees.size() && trees[i]; }
};

// The output directory followed by one separator; each output file's name goes behind it.
struct OutputPath {
    std::string text;
    std::size_t prefix_length = 0;
};

// What a test can change about a run: the processing pass's sizes, threads, streams and
// disk, and the faults of the window kit.
struct RunHooks : PipelineHooks {
    KitFaults kit;
};

// A matched input that is a symbolic link: the directory part it was found in (a top,
// for a tree) and its path below that.
struct LinkedInput {
    std::string top;
    std::string relative;
};

// The files that --files-from and --files0-from listed, in the order listed; they come
// after the files of every file specification.
struct ListedFiles {
    std::string paths;  // each path as listed, followed by a zero byte, which no name holds
    // The directory parts of the paths as listed ("" for the current directory), each
    // once, and the listed names that are symbolic links: checked against the output
    // directory once it is known, as a tree's are, since copies go anywhere below it.
    std::unordered_set<std::string> directories;
    std::vector<LinkedInput> links;
    bool standard_input_read = false;  // a list came from standard input, which is at its end
};

struct Run {
    RunPlan plan;  // found before start-up
    RunSettings settings;
    Screen screen;
    RunHooks hooks;
    FileSpecTable specs;
    std::int64_t file_count = 0;
    bool tree_switch_unused = false;  // -t came after the last file specification so far
    std::string typed_file_list;  // the answer at the file-list prompt
    // The directories the current pass (counting, then rewriting) has read.
    DirectoryReadings readings;
    // The ignore files the walks of trees have read, each once in the run, so that both
    // passes leave out the same files.
    IgnoreFiles ignore_files;
    // The matched inputs that are symbolic links, as found in the counting pass.
    std::vector<LinkedInput> linked_inputs;
    std::vector<LinkedInput> linked_tree_inputs;  // the same for the files of trees
    ListedFiles listed;
    OutputPath output_path;
    // Made once, before the first file.
    std::optional<Pattern> pattern;
    Review review;                       // -p: the answers, from the review pass to the processing pass
    std::unique_ptr<Pipeline> pipeline;  // the review pass or the processing pass, while it goes on
    RunTotals totals;                    // of the processing pass, once it is done
    // The directories a change in place or a diff works in, each held open once however
    // many file specifications or listed paths lead to it.
    SharedDirectories directories;

    bool writes_copies() const { return plan.writes == Writes::Copies; }
    bool in_place() const { return plan.writes == Writes::InPlace; }
    // Whether each file is opened by its own name in its directory, a link never
    // followed: a change in place, and its preview.
    bool opens_inputs_themselves() const { return in_place() || plan.writes == Writes::Diff; }
};

// Runs the program on its arguments (without the program name), or on the plan made of
// them; the exit status.
int run_program(const std::vector<std::string>& args, Backend& backend, const RunHooks& hooks = {});
int run_program(const RunPlan& plan, Backend& backend, const RunHooks& hooks = {});

// The steps of a run, in the order they come.
void read_command_line(Run& run);
void print_usage(Run& run);
void ask_missing_values(Run& run);
void print_summary(Run& run);
void refuse_input_directories(Run& run);
// Counts one file specification met now (as a tree when -t came before it) and adds it
// to the table.
void add_file_spec(Run& run, const std::string& spec);
// Trees counted before the output directory was known are counted again without it.
void recount_blind_trees(Run& run);

// Converts a search or replace text; a malformed one ends the run.
void convert_search_text(Run& run, const std::string& text);
void convert_replace_text(Run& run, const std::string& text);

}  // namespace tvr
