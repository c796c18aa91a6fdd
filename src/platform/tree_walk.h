// Walking a whole tree for the files whose names match a pattern: depth first, a
// directory's files in byte order of their names, then its subdirectories in byte order.
// Hidden directories (a name that begins with '.'), symbolic links to directories and
// one directory chosen by the caller (the output directory) are never entered. Memory
// grows with the depth of the tree and the size of its largest directory, not with the
// number of its files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tvr {

// One directory of the walk: what it holds, and how far the walk has come in it.
struct TreeLevel {
    std::string relative;  // its path below the top, ending in '/', empty for the top
    std::vector<std::string> files;
    std::vector<std::string> links;  // those of the files that are symbolic links, sorted
    std::vector<std::string> dirs;
    std::size_t next_file = 0, next_dir = 0;
};

struct TreeWalk {
    std::string top;      // the top as the system takes it, ending in '/', or empty for "."
    std::string pattern;  // matched against the last component of each file's name
    std::optional<FileId> skip;
    std::vector<TreeLevel> stack;
    bool last_is_link = false;  // the file next_tree_file gave last is a symbolic link
    // When a directory cannot be read: its path as the user would write it, and why.
    int error = 0;
    std::string error_path;
};

// Starts a walk below top (a directory part of a file specification, "" for the
// current directory). A top that is not there is an empty tree; false when a directory
// cannot be read, with error and error_path set.
bool start_tree_walk(TreeWalk& walk, const std::string& top, const std::string& pattern,
                     std::optional<FileId> skip);
// The next matching file's path below the top ("lib/x.c"); false at the end of the walk
// or when a directory cannot be read (then error is set).
bool next_tree_file(TreeWalk& walk, std::string& relative);

}  // namespace tvr
