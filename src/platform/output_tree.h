// The directories below the output directory that the copies of a tree go into: made as
// needed and entered one name at a time by their descriptors, never through a link, so
// that a name in the output directory cannot lead a copy anywhere else, and no path
// grows longer than one name however deep the tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/directory_chain.h"
#include "platform/files.h"

namespace tvr {

class OutputTree {
public:
    // Works below the open output directory.
    void start(const OutputDirectory& root);
    // The descriptor of the directory that holds name (a path below the output
    // directory), open until the next call; with make, its missing directories are made
    // with the usual permissions. -1 with the system's error when one is missing
    // (ENOENT, only without make), is no directory of its own (ENOTDIR: a file or a link
    // where a directory must go) or cannot be made or opened.
    int directory_of(const std::string& name, bool make, int& error);

private:
    bool open_root(int& error);
    bool enter_from_root(const std::vector<std::string>& names, bool make, int& error);

    const OutputDirectory* root_dir_ = nullptr;
    std::shared_ptr<DirectoryHandle> root_;
    DirectoryChain chain_;
};

}  // namespace tvr
