// Lists of files that other tools make: --files-from=FILE (one path a line) and
// --files0-from=FILE (each path ended by a zero byte); FILE "-" is standard input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"

namespace tvr {

// Whether arg (before "--") is one of the two switches.
bool is_file_list(const std::string& arg);
// Reads the list that arg names and takes its files into the run, after those of the
// file specifications; a path that names no ordinary file, one that would leave the
// output directory, an empty list and one that cannot be read end the run.
void take_file_list(Run& run, const std::string& arg);
// Whether the list switch arg reads standard input: taken before start-up, since the
// screen would read its keys there.
bool list_reads_standard_input(const std::string& arg);

// The name a listed path's copy takes below the output directory: the path without "."
// components and repeated '/'; none when it is absolute or has a ".." component, which
// would lead the copy out of the output directory.
std::optional<std::string> listed_copy_name(const std::string& path);

// Whether a listed file lies in the directory dir or below it, its directory part's
// links followed, or is a symbolic link whose chain of links looks a name up there.
bool listed_files_within(const Run& run, const FileId& dir);
// Rewrites every listed file, in the order listed.
void rewrite_listed_files(Run& run);

}  // namespace tvr
