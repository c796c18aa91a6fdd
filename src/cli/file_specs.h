// File specifications, the output directory, and the paths of each file.
#pragma once

#include <cstdint>
#include <string>

#include "cli/run.h"

namespace tvr {

// "No files match 'SPEC'." with the file specification in capitals, marked as data.
MarkedText no_match_message(const std::string& file_spec);
// The same with the path as it is given: a listed path, or a list.
MarkedText no_match_as_given(const std::string& path);
// When the file specification names a directory, the reason line of its no-match points
// to the switch that walks it.
void hint_at_a_directory(Run& run, const std::string& file_spec);
// The number of ordinary files the file specification matches, at least 1; none ends the run.
std::int64_t count_matching_files(Run& run, const std::string& file_spec);
// Cuts the typed file list at blanks into the table; 20 or more end the run.
void split_file_list(Run& run);
// Finds or makes output_dir and fills the output path.
void check_output_directory(Run& run);
// Rewrites every file that the file specification matches, in byte order of their names.
void rewrite_matching_files(Run& run, const std::string& file_spec);
// The same for a whole tree (-t): its top is the file specification's directory part.
std::int64_t count_tree_files(Run& run, const std::string& file_spec);
void rewrite_tree_files(Run& run, const std::string& file_spec);

}  // namespace tvr
