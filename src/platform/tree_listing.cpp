#include "platform/tree_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dir_search.h"
#include "platform/tree_walk.h"
#include "platform/tree_walk_rules.h"

namespace tvr {

namespace {

constexpr std::size_t kGoOnEvery = 4096;  // entries read between two looks at whether to go on

// The path of a directory of the walk as the user would write it.
std::string shown_path(const TreeWalk& walk, const std::string& relative) {
    const std::string path = walk.top + relative;
    return path.empty() ? std::string(".") : path;
}

ReadResult fail(const TreeWalk& walk, DirectoryReading& reading, const std::string& relative, int error) {
    reading.error = error;
    reading.error_path = shown_path(walk, relative);
    return ReadResult::Failed;
}

// Sorts an entry of the directory at dir_fd into the level: an ordinary file that the
// pattern matches, a link to one that may be followed, or a directory that may be
// entered. Only what can matter is looked at: a name the pattern cannot take needs no
// look unless it may be a directory.
void classify(const TreeWalk& walk, int dir_fd, const dirent* e, TreeLevel& level) {
    const char* name = e->d_name;
    const bool hidden = name[0] == '.';
    const bool wanted = (!hidden || walk.pattern[0] == '.') && wildcard_match(walk.pattern, name);
    // An ordinary file is opened later without following a link, so that one put in
    // its place in the meantime is caught then.
    if (e->d_type == DT_REG) {
        if (wanted) level.files.push_back(name);
        return;
    }
    const bool maybe_directory = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
    if (!(wanted && (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)) && !(maybe_directory && !hidden)) return;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        const FileId id{st.st_dev, st.st_ino};
        if (!hidden && !(walk.skip && id == *walk.skip)) level.dirs.push_back({name, id});
    } else if (S_ISREG(st.st_mode)) {
        if (wanted) level.files.push_back(name);
    } else if (S_ISLNK(st.st_mode) && wanted) {
        struct stat target;
        if (fstatat(dir_fd, name, &target, 0) == 0 && S_ISREG(target.st_mode) &&
            link_may_be_followed(st, target, walk.user)) {
            level.files.push_back(name);
            level.links.push_back(name);
        }
    }
}

// A descriptor of the directory's own for reading it: closing the listing must not
// close the one the files are opened in. A duplicate shares the place the reading has
// come to, which the files opened through dir never look at.
int reading_descriptor(DirectoryReading& reading, const DirectoryHandle& dir) {
    bool asked = false;
    for (;;) {
        const int fd = fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
        const int error = errno;
        if (fd >= 0 || !reading.room || !reading.room(error, asked)) {
            errno = error;
            return fd;
        }
    }
}

}  // namespace

ReadResult read_tree_directory(const TreeWalk& walk, DirectoryReading& reading, const DirectoryHandle& dir,
                               const std::string& relative, std::shared_ptr<const IgnoreScope> rules,
                               bool in_work_tree, bool top, TreeLevel& level) {
    const int fd = reading_descriptor(reading, dir);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        return fail(walk, reading, relative, error);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
    // A descriptor made by duplication reads from where the other stands: the start,
    // unless the directory was read through it before.
    rewinddir(d);
    level = TreeLevel{};
    level.relative = relative;
    RuleNames seen;
    std::size_t n = 0;
    for (;;) {
        if (reading.go_on && ++n % kGoOnEvery == 0 && !reading.go_on()) return ReadResult::Stopped;
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) break;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (walk.ignore && name[0] == '.') note_rule_name(dir.fd(), e, seen);
        classify(walk, dir.fd(), e, level);
    }
    if (errno != 0) return fail(walk, reading, relative, errno);
    closer.reset();
    if (walk.ignore && !apply_rules(walk, reading, dir, level, seen, std::move(rules), in_work_tree, top))
        return ReadResult::Failed;
    std::sort(level.files.begin(), level.files.end());
    std::sort(level.links.begin(), level.links.end());
    std::sort(level.dirs.begin(), level.dirs.end(),
              [](const TreeLevel::Subdirectory& a, const TreeLevel::Subdirectory& b) { return a.name < b.name; });
    return ReadResult::Done;
}

SubdirectoryRead read_tree_subdirectory(const TreeWalk& walk, DirectoryReading& reading,
                                        const DirectoryHandle& parent, const std::string& parent_relative,
                                        const std::string& name, const FileId& id,
                                        std::shared_ptr<const IgnoreScope> rules, bool in_work_tree,
                                        TreeLevel& level, std::shared_ptr<DirectoryHandle>& dir) {
    dir.reset();
    const std::string relative = parent_relative + name + "/";
    bool asked = false;
    int fd = -1;
    for (;;) {
        fd = openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0) break;
        // A link where a directory was is no directory of its own.
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) return SubdirectoryRead::Gone;
        if (!reading.room || !reading.room(error, asked)) {
            fail(walk, reading, relative, error);
            return SubdirectoryRead::Failed;
        }
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail(walk, reading, relative, errno);
        ::close(fd);
        return SubdirectoryRead::Failed;
    }
    if (!(FileId{st.st_dev, st.st_ino} == id)) {
        ::close(fd);
        return SubdirectoryRead::Gone;
    }
    dir = std::make_shared<DirectoryHandle>(fd, id);
    switch (read_tree_directory(walk, reading, *dir, relative, std::move(rules), in_work_tree, false, level)) {
    case ReadResult::Done:
        return SubdirectoryRead::Done;
    case ReadResult::Stopped:
        dir.reset();
        return SubdirectoryRead::Stopped;
    case ReadResult::Failed:
        break;
    }
    dir.reset();
    return SubdirectoryRead::Failed;
}

}  // namespace tvr
