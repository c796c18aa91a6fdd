/*
 * Cuts the typed file list into table entries, counts the files a specification matches, readies
 * the output directory and rewrites the matching files one after another. Counting and rewriting
 * each make their own directory search, so the files found may differ between them. Results pass
 * through the Run: the linked inputs, the output path, and the found name and input path set
 * before each call of rewrite_file.
 */
#include "driver/file_specs.h"

#include "engine/pattern.h"
#include "platform/dir_search.h"

namespace tvr {

namespace {

// Folds byte by byte; the cast keeps bytes from 0x80 up from turning negative where char is
// signed.
std::string upper_case(std::string text) {
    for (char& c : text) c = char(fold_byte(std::uint8_t(c)));
    return text;
}

}  // namespace

std::int64_t count_matching_files(Run& run, const std::string& spec) {
    FindRecord record;
    if (find_first(spec, kFindFiles, record) != 0)
        fail_run(run.screen, 1, "No files match '" + upper_case(spec) + "'.");
    const std::string directory = system_path(split_spec(spec).directory);
    std::int64_t count = 0;
    do {
        ++count;
        // refuse_input_directories reads this list to stop a run whose copy would replace a link
        // on the way to an input.
        if (record.is_link) run.linked_inputs.push_back(directory + record.name);
    } while (find_next(record) == 0);
    return count;
}

void split_file_list(Run& run) {
    std::string& line = run.typed_file_list;
    FileSpecTable& table = run.specs;
    // Called after each added entry, so testing for exactly 20 is enough.
    const auto too_many = [&] {
        if (table.count() == 20)
            fail_run(run.screen, 1, "To many path/file specs specified (should be less than 20)....");
    };
    std::size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos) i = line.size();
    std::size_t start = i;
    table.entries.emplace_back();  // the first entry, filled in when it ends
    too_many();
    for (; i < line.size(); ++i) {
        // A blank ends the open entry, and a new one starts only if the next byte is not blank: "a
        // b" gives "a" and "b", and trailing blanks add nothing.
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
    if (find_first(dir, kFindDirectory, record) == 0) {
        window_printf(run.screen.kit, "Output directory exists...\n");
    } else {
        window_printf(run.screen.kit, "Output directory does not exist...\n");
        window_printf(run.screen.kit, "Creating '%s'\n", dir.c_str());
        if (!make_directory(dir)) fail_run(run.screen, 1, "Error creating output directory!!! Exiting....");
    }
    run.output_path.text = dir + "/";
    // The length includes the slash: "out" gives "out/" and 4.
    run.output_path.prefix_length = run.output_path.text.size();
}

void rewrite_matching_files(Run& run, const std::string& spec) {
    FindRecord record;
    const int found = find_first(spec, kFindFiles, record);
    // Files gone since they were counted are simply not rewritten, but a directory that
    // can no longer be read is an error, not an empty one.
    if (found == kFindUnreadable) fail_run(run.screen, 1, "error opening input file.");
    if (found != 0) return;
    const std::string directory = system_path(split_spec(spec).directory);
    do {
        run.found_name = record.name;
        run.input_path = directory + run.found_name;
        rewrite_file(run);
    } while (find_next(record) == 0);
}

}  // namespace tvr
