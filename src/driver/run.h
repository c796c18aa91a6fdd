// The run: everything one start of the program knows, and its entry point.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/run_settings.h"
#include "engine/rewriter.h"
#include "kit/backend.h"
#include "platform/dir_search.h"
#include "platform/directory_chain.h"
#include "platform/files.h"
#include "platform/ignore_files.h"
#include "platform/output_tree.h"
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

// Files at least this large are read, searched and written at once, on three threads:
// below it, starting the threads costs more than the overlap saves.
constexpr std::uint64_t kOverlapFrom = 2 << 20;

// What a test can change about a run.
struct RunHooks {
    KitFaults kit;
    std::size_t block_size = kBlockSize;
    std::size_t output_buffer = kOutputSize;
    unsigned threads = 0;  // files rewritten at once; 0 for as many as the processors, at most 8
    std::uint64_t overlap_from = kOverlapFrom;  // files this large are read, searched and written at once
    std::size_t chunk_size = 128 << 10;  // such a file's search is split over threads in chunks of this size
    // False: every copy gets a temporary name, as where the file system has no unnamed files.
    bool unnamed_copies = true;
    // Streams a test stands around the file-th copy's own (from 1): a bad disk, a full
    // one, a slow one. They may be called on any thread.
    using SourceAround = std::function<std::unique_ptr<ByteSource>(ByteSource& file, std::uint64_t number)>;
    using SinkAround = std::function<std::unique_ptr<ByteSink>(ByteSink& file, std::uint64_t number)>;
    SourceAround source_around;
    SinkAround sink_around;
    // The error putting a copy that replaces a file, or the new content of a file changed
    // in place, on the disk gives (by its input's name), before the system is asked: a
    // disk that fails to keep it. It may be called for a file more than once.
    std::function<int(const std::string& input_name)> sync_fails;
};

struct Copying;

// One file to rewrite, as its file specification found it: all that its copy needs to
// know of it, passed by value.
struct FileJob {
    std::string input_path;  // as the system takes it: the directory part and the name found
    std::string input_name;  // the same as the user wrote it (its own separators): for messages
    std::string found_name;  // the name found, or its path below the top of a tree: the copy's name
    // For a file of a tree: the directory it is opened in, and its own name there.
    std::shared_ptr<DirectoryHandle> directory;
    std::string leaf;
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
    RunSettings settings;
    RunOutput output = RunOutput::Designed;  // found before start-up: -q, --diff
    // Found before start-up: the input files are replaced themselves, and there is no
    // output directory; a listed path may then lie anywhere.
    bool in_place = false;
    // Found before start-up (--no-ignore): trees are walked whole, their ignore files
    // not followed.
    bool no_ignore = false;
    Screen screen;
    RunHooks hooks;
    FileSpecTable specs;
    std::int64_t file_count = 0;
    RunTotals totals;  // of the files rewritten so far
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
    OutputDirectory output_directory;
    OutputTree output_tree;  // the directories below it that copies of trees go into
    Copying* copying = nullptr;  // the copies in the making, during the processing pass
};

// Runs the program on its arguments (without the program name); the exit status.
int run_program(const std::vector<std::string>& args, Backend& backend, const RunHooks& hooks = {});

// The steps of a run, in the order they come.
void read_command_line(Run& run, const std::vector<std::string>& args);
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
