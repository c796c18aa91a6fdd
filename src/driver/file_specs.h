// File specifications, the output directory, and the paths of each file.
#pragma once

#include <cstdint>
#include <string>

#include "driver/run.h"

namespace tvr {

class StagedFiles;

// "No files match 'SPEC'." with the file specification in capitals, marked as data.
MarkedText no_match_message(const std::string& file_spec);
// The same with the path as it is given: a listed path, or a list.
MarkedText no_match_as_given(const std::string& path);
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
// Rewrites the file into the output directory under its found name. During the
// processing pass the file may be rewritten on another thread while later files are
// given; its progress line, its copy taking its name, and a failure come in order, at
// the latest from finish_pending_copies.
void rewrite_file(Run& run, FileJob file);
// The new contents a change in place has staged so far.
StagedFiles& staged_files(Run& run);
// Ends every copy given so far, in order; the first failure ends the run.
void finish_pending_copies(Run& run);
// Ends the copies given so far that are done, in order, without waiting for any.
void commit_ready_copies(Run& run);
// Ends every copy given so far and closes the files of those named, so that a walk out
// of descriptors may open its next directory; false when no copy can hold any.
bool release_held_files(Run& run);

// The copying of the processing pass: made before the first rewrite_file, it starts
// the threads; when it goes away, they stop and every copy not yet named is dropped.
class CopyingScope {
public:
    explicit CopyingScope(Run& run);
    ~CopyingScope();
    CopyingScope(const CopyingScope&) = delete;
    CopyingScope& operator=(const CopyingScope&) = delete;

private:
    Run& run_;
};
// Ends the run in the error box with message; when the system gave a reason (error is
// not 0), the line "tvr: PATH: REASON" names it, path being the name the user knows.
[[noreturn]] void fail_with_cause(Run& run, const std::string& path, int error, const char* message);

}  // namespace tvr
