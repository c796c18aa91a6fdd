// Finding files and directories by a path whose last component may hold wildcards.
#pragma once

#include <string>
#include <vector>

namespace tvr {

// Attribute masks of a search.
constexpr int kFindFiles = 0x00;      // ordinary files only
constexpr int kFindDirectory = 0x10;  // any entry of that exact name

// The state of one search, carried from find_first to find_next.
struct FindRecord {
    std::vector<std::string> names;  // every match, in byte order
    std::vector<bool> links;         // which of them are symbolic links
    std::size_t next = 0;
    std::string name;  // the entry found last
    bool is_link = false;  // whether it is a symbolic link (to an ordinary file)
};

// Results of find_first besides 0 (found).
constexpr int kFindNone = 1;        // no entry matches
constexpr int kFindUnreadable = 2;  // the directory cannot be read

// Starts a search; 0 when an entry was found (its name is in the record).
int find_first(const std::string& spec, int mask, FindRecord& record);
// 0 when a further entry was found, else non-zero.
int find_next(FindRecord& record);

// A file specification cut after its last separator ('/' or '\'): the directory part,
// separator included, and the pattern that names are matched against.
struct SpecParts {
    std::string directory;
    std::string pattern;
};
SpecParts split_spec(const std::string& spec);

// A path as the system takes it: '\' separates like '/'.
std::string system_path(const std::string& text);

// '*' matches any run of characters (none, and dots, included), '?' exactly one, every
// other character itself; "*.*" matches every name.
bool wildcard_match(const std::string& pattern, const std::string& name);

// Makes the last directory of path; its parent must exist.
bool make_directory(const std::string& path);

}  // namespace tvr
