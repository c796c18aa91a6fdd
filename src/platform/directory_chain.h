// Directories reached one name at a time from an open top, by their descriptors: no
// directory on the way can be swapped for a link while the run works in it, and no path
// grows longer than one name, however deep the tree.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tvr {

// Where a directory was reached: a top opened by its path as the system follows it (a
// file specification's directory part, a listed path's, the top of a tree), then names
// below it one at a time, never through a link; each with the identity it had then.
struct DirectoryPlace {
    std::shared_ptr<const DirectoryPlace> parent;  // none for a top
    std::string name;                              // below the parent; for a top, its path
    FileId id;
};

// An open directory, closed when the last holder lets it go: the walk, and the copies in
// the making that still open their input in it.
class DirectoryHandle {
public:
    DirectoryHandle(int fd, const FileId& id, std::shared_ptr<const DirectoryPlace> place = nullptr)
        : fd_(fd), id_(id), place_(std::move(place)) {}
    ~DirectoryHandle();
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    int fd() const { return fd_; }
    const FileId& id() const { return id_; }
    // Where it was reached, so that it can be reached again once closed; none for a
    // directory that is never looked for again.
    const std::shared_ptr<const DirectoryPlace>& place() const { return place_; }

private:
    int fd_;
    FileId id_;
    std::shared_ptr<const DirectoryPlace> place_;
};

// Opens a directory by path, links followed as the system follows them (the top of a
// tree, the output directory); null with errno set when it is no directory.
std::shared_ptr<DirectoryHandle> open_directory(const std::string& path);

// Directories opened by path and held open once each, by device and inode, however many
// file specifications or listed paths name them.
class SharedDirectories {
public:
    // The directory at path, as open_directory opens it; the handle held already when
    // that directory is open. Null with errno set when it is no directory.
    std::shared_ptr<DirectoryHandle> open(const std::string& path);

private:
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<DirectoryHandle>> open_;
    std::size_t tidy_at_ = 64;  // the directories let go of are forgotten when this many are known
};

// A path of directories from a top down to the deepest one entered. At most kMostOpen of
// their descriptors are held at once, and no more than an eighth of the limit on open
// files, so that a run holds two chains (the tree and its copies) and its files within
// a tight limit; a directory whose descriptor was closed is opened again from its
// nearest open ancestor, name by name, never through a link, and only if it is still
// the same directory (device and inode).
class DirectoryChain {
public:
    static constexpr std::size_t kMostOpen = 64;

    enum Result { Entered, Gone, Failed };

    // The most descriptors one chain holds under the process's limit on open files.
    static std::size_t share();

    void start(std::shared_ptr<DirectoryHandle> top);
    // Enters name below the deepest directory. Gone (error ENOENT or ENOTDIR) when it is
    // not there, is no directory of its own (a link to one included) or is not the
    // directory `expect` says it was; Failed with the system's error otherwise. With
    // make, a missing directory is made first, with the usual permissions.
    Result enter(const std::string& name, const FileId* expect, bool make, int& error);
    // Enters name below the deepest directory as dir, opened there already (by another
    // thread, say) without following a link and found to be the directory listed.
    void adopt(const std::string& name, std::shared_ptr<DirectoryHandle> dir);
    // Back to the parent of the deepest directory; the chain's hold on the directory left
    // is handed back (null when it was closed), for the caller to let go.
    std::shared_ptr<DirectoryHandle> leave();
    // The deepest directory, opened again if need be; null when that fails: error 0 when
    // it is no longer the same directory, else the system's error.
    std::shared_ptr<DirectoryHandle> deepest(int& error);
    // Directories entered below the top, and the name of each (from 0).
    std::size_t depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
    const std::string& name(std::size_t below) const { return levels_[below + 1].name; }
    // How many descriptors the chain holds now, and the most it holds.
    std::size_t open_count() const { return open_; }
    std::size_t most_open() const { return most_open_; }
    // Closes the shallowest descriptor held between the top and the deepest directory,
    // to make room for another file; false when none is held.
    bool make_room() { return close_one(levels_.size() - 1); }

private:
    struct Level {
        std::string name;
        FileId id;
        std::shared_ptr<DirectoryHandle> handle;  // null while closed
        std::shared_ptr<const DirectoryPlace> place;  // none below a top without one
    };
    // Opens name in the directory parent without following a link, closing the
    // shallowest descriptors held while there are too many of them; -1 with errno set.
    int open_below(std::size_t parent, const std::string& name);
    // Closes the shallowest open descriptor between the top and keep; false when none is.
    bool close_one(std::size_t keep);
    void hold(Level& level, std::shared_ptr<DirectoryHandle> handle);

    std::vector<Level> levels_;  // the top first
    std::size_t open_ = 0;
    std::size_t most_open_ = kMostOpen;
};

// Reaches directories again, one after another, the way they were first reached: each
// top by its path, then name by name from the nearest directory still open, each only if
// it is still the directory it was (device and inode). Directories reached one after
// another share the way down, and no path longer than one name is handed to the system.
class PlaceWalk {
public:
    // The directory at place, open; null when it is not there any more or is another
    // directory (error 0), or with the system's error.
    std::shared_ptr<DirectoryHandle> reach(const std::shared_ptr<const DirectoryPlace>& place, int& error);

private:
    DirectoryChain chain_;
    std::vector<std::shared_ptr<const DirectoryPlace>> path_;  // what the chain holds, the top first
};

}  // namespace tvr
