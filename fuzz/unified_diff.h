// A strict applier of a unified diff of one file, for checking the diffs the program
// writes without a patch program. It takes any valid diff: names as they are or in
// double quotes with C escapes (as git writes them), sides of a hunk with their counts
// or without (a count of 1 left out), removed and added lines in any order within a
// hunk, and the mark of a last line without a line feed on either side. It refuses
// anything else: a context or removed line that is not the file's line there, counts
// that do not match the header, a side's first line that is not where the lines before
// put it, hunks out of order, text after a line without a line feed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tvr::fuzz {

struct AppliedHunk {
    std::size_t body = 0;  // the text of its lines, without their prefixes and line feeds
    std::size_t text = 0;  // the hunk as written: its header and lines, each with its line feed
    std::size_t removed = 0, added = 0;
};

struct AppliedDiff {
    std::string old_name, new_name;  // as the two headers give them, unquoted
    std::string result;              // the file the diff makes
    std::vector<AppliedHunk> hunks;
};

// Applies diff to old; an empty diff leaves it as it is. False, with why, when the diff
// is malformed or does not fit old.
bool apply_unified_diff(const std::string& old, const std::string& diff, AppliedDiff& applied, std::string& why);

}  // namespace tvr::fuzz
