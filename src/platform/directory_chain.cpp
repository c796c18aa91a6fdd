/*
 * Walks directory trees by descriptors relative to the parent, while limiting how many stay open.
 * DirectoryChain keeps one level per directory from the top down; close_one gives up handles of
 * upper levels, and deepest opens them again by name and checks that device and inode are
 * unchanged. PlaceWalk moves such a chain from one recorded place to the next. From deepest and
 * reach, a null handle with error 0 means that the directory is gone.
 */
#include "platform/directory_chain.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tvr {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

std::size_t DirectoryChain::share() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= 8 * DirectoryChain::kMostOpen)
        return DirectoryChain::kMostOpen;
    return std::max<std::size_t>(2, std::size_t(limit.rlim_cur / 8));
}

DirectoryHandle::~DirectoryHandle() { ::close(fd_); }

std::shared_ptr<DirectoryHandle> open_directory(const std::string& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), kDirectoryFlags);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // close may change errno, which tells the caller the reason.
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    const FileId id{st.st_dev, st.st_ino};
    return std::make_shared<DirectoryHandle>(fd, id, std::make_shared<DirectoryPlace>(DirectoryPlace{nullptr, path, id}));
}

std::shared_ptr<DirectoryHandle> SharedDirectories::open(const std::string& path) {
    std::shared_ptr<DirectoryHandle> opened = open_directory(path);
    if (!opened) return nullptr;
    // The map holds weak references, so it keeps no directory open itself. opened stays alive
    // through the tidying below, so this entry is not erased there.
    std::weak_ptr<DirectoryHandle>& known = open_[{opened->id().dev, opened->id().ino}];
    if (std::shared_ptr<DirectoryHandle> held = known.lock()) return held;  // the one just opened closes
    known = opened;
    if (open_.size() >= tidy_at_) {
        for (auto it = open_.begin(); it != open_.end();) it = it->second.expired() ? open_.erase(it) : std::next(it);
        // The next sweep waits until the map has more than doubled: 100 directories still open put
        // it at 264, so sweeping costs little per opening.
        tidy_at_ = 2 * open_.size() + 64;
    }
    return opened;
}

void DirectoryChain::start(std::shared_ptr<DirectoryHandle> top) {
    levels_.clear();
    open_ = 0;
    most_open_ = share();
    Level level;
    level.id = top->id();
    level.place = top->place();
    levels_.push_back(std::move(level));
    hold(levels_.back(), std::move(top));
}

void DirectoryChain::hold(Level& level, std::shared_ptr<DirectoryHandle> handle) {
    // Handles are set through here so that open_ equals the number of levels holding one; a level
    // must give up its handle this way before it is popped.
    if (!level.handle && handle) ++open_;
    if (level.handle && !handle) --open_;
    level.handle = std::move(handle);
}

bool DirectoryChain::close_one(std::size_t keep) {
    // The handle nearest the top goes first. Level 0 is spared because deepest needs an open level
    // to start from, and the levels from keep on because the caller is about to open below them.
    for (std::size_t i = 1; i < keep && i < levels_.size(); ++i) {
        if (levels_[i].handle) {
            hold(levels_[i], nullptr);
            return true;
        }
    }
    return false;
}

int DirectoryChain::open_below(std::size_t parent, const std::string& name) {
    while (open_ >= most_open_ && close_one(parent)) {
    }
    for (;;) {
        const int fd = openat(levels_[parent].handle->fd(), name.c_str(), kDirectoryFlags | O_NOFOLLOW);
        // Each lack of descriptors closes one level and tries again. When nothing is left to
        // close, close_one makes no system call, so errno is still that of openat.
        if (fd >= 0 || !out_of_descriptors(errno) || !close_one(parent)) return fd;
    }
}

std::shared_ptr<DirectoryHandle> DirectoryChain::deepest(int& error) {
    error = 0;
    if (levels_.empty()) return nullptr;
    const std::size_t last = levels_.size() - 1;
    if (levels_[last].handle) return levels_[last].handle;
    // After leave, the new last level may have been closed: with levels 0 to 3 and only 0 open,
    // from ends at 0, and 1, 2 and 3 are opened in turn.
    std::size_t from = last;
    while (!levels_[from].handle) --from;  // the top is always open
    for (std::size_t i = from + 1; i <= last; ++i) {
        const int fd = open_below(i - 1, levels_[i].name);
        if (fd < 0) {
            const int why = errno;
            error = why == ENOENT || why == ENOTDIR ? 0 : why;
            return nullptr;
        }
        struct stat st;
        // The name may now lead to another directory, and going on there would work in the wrong
        // place; it counts as gone, with error left 0.
        if (fstat(fd, &st) != 0 || !(FileId{st.st_dev, st.st_ino} == levels_[i].id)) {
            ::close(fd);
            return nullptr;
        }
        hold(levels_[i], std::make_shared<DirectoryHandle>(fd, levels_[i].id, levels_[i].place));
    }
    return levels_[last].handle;
}

DirectoryChain::Result DirectoryChain::enter(const std::string& name, const FileId* expect, bool make, int& error) {
    const std::shared_ptr<DirectoryHandle> parent = deepest(error);
    if (!parent) {
        if (error != 0) return Failed;
        error = ENOENT;
        return Gone;
    }
    // An existing entry is accepted here; if it is no directory, the open below refuses it.
    if (make && mkdirat(parent->fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = errno;
        return Failed;
    }
    const int fd = open_below(levels_.size() - 1, name);
    if (fd < 0) {
        error = errno;
        // A link where a directory was is no directory of its own.
        if (error == ELOOP) error = ENOTDIR;
        return error == ENOENT || error == ENOTDIR ? Gone : Failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return Failed;
    }
    const FileId id{st.st_dev, st.st_ino};
    if (expect && !(id == *expect)) {
        ::close(fd);
        error = ENOENT;
        return Gone;
    }
    Level level;
    level.name = name;
    level.id = id;
    if (levels_.back().place) level.place = std::make_shared<DirectoryPlace>(DirectoryPlace{levels_.back().place, name, id});
    levels_.push_back(std::move(level));
    hold(levels_.back(), std::make_shared<DirectoryHandle>(fd, id, levels_.back().place));
    error = 0;
    return Entered;
}

void DirectoryChain::adopt(const std::string& name, std::shared_ptr<DirectoryHandle> dir) {
    // The present last level is spared. The adopted level gets no place, so those entered below it
    // get none either.
    while (open_ >= most_open_ && close_one(levels_.size() - 1)) {
    }
    Level level;
    level.name = name;
    level.id = dir->id();
    levels_.push_back(std::move(level));
    hold(levels_.back(), std::move(dir));
}

std::shared_ptr<DirectoryHandle> DirectoryChain::leave() {
    if (levels_.size() <= 1) return nullptr;
    // Null when the level had been closed to save descriptors.
    std::shared_ptr<DirectoryHandle> left = levels_.back().handle;
    hold(levels_.back(), nullptr);
    levels_.pop_back();
    return left;
}

std::shared_ptr<DirectoryHandle> PlaceWalk::reach(const std::shared_ptr<const DirectoryPlace>& place, int& error) {
    error = 0;
    std::vector<std::shared_ptr<const DirectoryPlace>> way;  // the top first
    for (std::shared_ptr<const DirectoryPlace> p = place; p; p = p->parent) way.push_back(p);
    std::reverse(way.begin(), way.end());
    if (way.empty()) return nullptr;
    // path_ mirrors the levels of chain_. Places are compared as objects, not by name, so the walk
    // goes on only under the very same top.
    if (path_.empty() || path_.front() != way.front()) {
        path_.clear();
        std::shared_ptr<DirectoryHandle> top = open_directory(way.front()->name);
        if (!top) {
            error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
            return nullptr;
        }
        if (!(top->id() == way.front()->id)) return nullptr;
        chain_.start(std::move(top));
        path_.push_back(way.front());
    }
    // Up to the last directory the two ways share, then down the new one.
    std::size_t shared = 1;
    while (shared < path_.size() && shared < way.size() && path_[shared] == way[shared]) ++shared;
    // From top, a, b, c to top, a, d shared is 2, so c and b are left and only d is entered.
    while (path_.size() > shared) {
        chain_.leave();
        path_.pop_back();
    }
    for (std::size_t i = shared; i < way.size(); ++i) {
        switch (chain_.enter(way[i]->name, &way[i]->id, false, error)) {
        case DirectoryChain::Entered:
            // Recorded only once entered, so that after a failure path_ still agrees with chain_
            // and the next call can go on from there.
            path_.push_back(way[i]);
            continue;
        case DirectoryChain::Gone:
            error = 0;
            return nullptr;
        case DirectoryChain::Failed:
            return nullptr;
        }
    }
    return chain_.deepest(error);
}

}  // namespace tvr
