#include "platform/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tvr {

namespace {

// The directories a name below the output directory lies in, outermost first.
std::vector<std::string> directories_of(const std::string& name) {
    std::vector<std::string> names;
    std::size_t from = 0;
    for (std::size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', from)) {
        if (cut > from) names.push_back(name.substr(from, cut - from));
        from = cut + 1;
    }
    return names;
}

}  // namespace

void OutputTree::start(const OutputDirectory& root) {
    root_dir_ = &root;
    root_.reset();
}

// The output directory's own descriptor is held once more only when a tree needs it.
bool OutputTree::open_root(int& error) {
    if (root_) return true;
    const int fd = root_dir_ && root_dir_->is_open() ? fcntl(root_dir_->fd(), F_DUPFD_CLOEXEC, 0) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = fd < 0 && root_dir_ && !root_dir_->is_open() ? root_dir_->error() : errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    root_ = std::make_shared<DirectoryHandle>(fd, FileId{st.st_dev, st.st_ino});
    chain_.start(root_);
    return true;
}

bool OutputTree::enter_from_root(const std::vector<std::string>& names, bool make, int& error) {
    // The directories already entered that the name shares are kept; copies of a tree
    // come directory by directory, so this is mostly nothing at all.
    std::size_t shared = 0;
    while (shared < chain_.depth() && shared < names.size() && chain_.name(shared) == names[shared]) ++shared;
    while (chain_.depth() > shared) chain_.leave();
    for (std::size_t i = shared; i < names.size(); ++i)
        if (chain_.enter(names[i], nullptr, make, error) != DirectoryChain::Entered) return false;
    return true;
}

int OutputTree::directory_of(const std::string& name, bool make, int& error) {
    error = 0;
    if (!open_root(error)) return -1;
    const std::vector<std::string> names = directories_of(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!enter_from_root(names, make, error)) return -1;
        if (const std::shared_ptr<DirectoryHandle> dir = chain_.deepest(error)) return dir->fd();
        if (error != 0) return -1;
        // Moved away since it was entered: entered again, from the output directory.
        chain_.start(root_);
    }
    error = ENOENT;
    return -1;
}

}  // namespace tvr
