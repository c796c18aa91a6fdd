#include "platform/work_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tvr {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// The directories above are only looked into, so a directory the user may search but
// not list (mode 711) does not hide a work tree above it.
#ifdef O_PATH
constexpr int kAboveFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kAboveFlags = kDirectoryFlags;
#endif

// Whether the directory holds ".git": a directory, or a file of the form a linked work
// tree or a submodule has.
bool holds_git(int dir_fd) {
    struct stat st;
    return fstatat(dir_fd, ".git", &st, 0) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// The parent of dir, or null (errno set) when it cannot be opened.
std::shared_ptr<DirectoryHandle> open_parent(const DirectoryHandle& dir) {
    const int fd = openat(dir.fd(), "..", kAboveFlags);
    struct stat st;
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return std::make_shared<DirectoryHandle>(fd, FileId{st.st_dev, st.st_ino});
}

// The name under which the directory parent holds the directory child: looked for by
// the inode the listing gives first, then by a look at every directory in it (a
// directory another one is mounted on shows the inode underneath). Empty, with errno
// set, when it holds none.
std::string name_in(const DirectoryHandle& parent, const FileId& child) {
    const int fd = openat(parent.fd(), ".", kDirectoryFlags);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        errno = error;
        return {};
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
    const auto is_child = [&](const char* name) {
        struct stat st;
        return fstatat(parent.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
               FileId{st.st_dev, st.st_ino} == child;
    };
    for (int pass = 0; pass < 2; ++pass) {
        rewinddir(d);
        for (;;) {
            errno = 0;
            const dirent* e = readdir(d);
            if (!e) break;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            const bool candidate = pass == 0 ? e->d_ino == child.ino
                                             : e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
            if (candidate && is_child(name)) return name;
        }
        if (errno != 0) return {};
    }
    errno = ENOENT;  // moved away meanwhile
    return {};
}

}  // namespace

bool find_work_tree(const std::shared_ptr<DirectoryHandle>& dir, WorkTreeAbove& found, int& error,
                    std::size_t& levels_up) {
    found = WorkTreeAbove{};
    error = 0;
    levels_up = 0;
    // Up to the root, knowing each directory by its identity only: most trees lie in no
    // work tree, and naming the way needs every directory on it read.
    std::vector<FileId> above{dir->id()};
    std::shared_ptr<DirectoryHandle> at = dir;
    while (!holds_git(at->fd())) {
        std::shared_ptr<DirectoryHandle> parent = open_parent(*at);
        if (!parent || parent->id() == at->id() || parent->id().dev != at->id().dev) return true;
        above.push_back(parent->id());
        at = std::move(parent);
    }
    // Then the names on the way, up again from dir.
    const std::size_t levels = above.size() - 1;
    found.names.resize(levels);
    found.ids.resize(levels);
    std::shared_ptr<DirectoryHandle> child = dir;
    for (std::size_t k = 1; k <= levels; ++k) {
        std::shared_ptr<DirectoryHandle> parent = open_parent(*child);
        std::string name;
        if (parent && parent->id() == above[k]) name = name_in(*parent, child->id());
        else if (parent) errno = ENOENT;
        if (name.empty()) {
            error = errno;
            levels_up = k;
            found = WorkTreeAbove{};
            return false;
        }
        found.names[levels - k] = std::move(name);
        found.ids[levels - k] = child->id();
        child = std::move(parent);
    }
    found.root = child;
    return true;
}

}  // namespace tvr
