// The git work tree a directory lies in, found as git finds it: going up from the
// directory through "..", one directory at a time by descriptors, to the first one that
// holds ".git" (a directory, or a file that points to the repository elsewhere).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory_chain.h"
#include "platform/files.h"

namespace tvr {

struct WorkTreeAbove {
    // Null when the directory lies in no work tree. Where the system can, it is opened
    // only to look into (O_PATH): files are opened in it, but it is not listed.
    std::shared_ptr<DirectoryHandle> root;
    // The directories from the root down to the directory itself, the root left out:
    // each one's name in its parent, and its identity as it was found.
    std::vector<std::string> names;
    std::vector<FileId> ids;
};

// Looks at dir and the directories above it, up to the top of the file system or of
// dir's own file system (git does not look across one either), or to a directory that
// cannot be opened. False when a work tree was found but the way down from its root
// could not be named (a directory on it cannot be read, or has moved meanwhile): error
// says why, and levels_up which directory (how far above dir).
bool find_work_tree(const std::shared_ptr<DirectoryHandle>& dir, WorkTreeAbove& found, int& error,
                    std::size_t& levels_up);

}  // namespace tvr
