// One input file as a file specification, a tree or a list found it: all that its work
// needs to know of it, passed by value.
#pragma once

#include <memory>
#include <string>

#include "platform/directory_chain.h"

namespace tvr {

struct FoundFile {
    std::string input_path;  // as the system takes it: the directory part and the name found
    std::string input_name;  // the same as the user wrote it (its own separators): for messages
    std::string found_name;  // the name found, or its path below the top of a tree: the copy's name
    // For a file of a tree, or one changed in place: the directory it is opened in, and
    // its own name there.
    std::shared_ptr<DirectoryHandle> directory;
    std::string leaf;
};

}  // namespace tvr
