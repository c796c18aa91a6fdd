#include "platform/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dir_search.h"

namespace tvr {

namespace {

enum class EntryKind { File, Directory, Other };

// What an entry is for the walk: an ordinary file (also through a link), a directory
// that may be entered (never through a link), or neither.
EntryKind entry_kind(int dir_fd, const dirent* e) {
    struct stat st;
    switch (e->d_type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Directory;
    case DT_LNK:
        return fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
    case DT_UNKNOWN:
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
        if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
        if (S_ISREG(st.st_mode)) return EntryKind::File;
        if (S_ISLNK(st.st_mode) && fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
            return EntryKind::File;
        return EntryKind::Other;
    default:
        return EntryKind::Other;
    }
}

bool is_skipped(int dir_fd, const dirent* e, const std::optional<FileId>& skip) {
    if (!skip || e->d_ino != skip->ino) return false;
    struct stat st;
    return fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && FileId{st.st_dev, st.st_ino} == *skip;
}

// Reads one directory of the walk into a new level on the stack.
bool read_level(TreeWalk& walk, const std::string& relative) {
    const std::string path = walk.top + relative;
    DIR* d = opendir(path.empty() ? "." : path.c_str());
    if (!d) {
        // A top that is not there holds no files; anything else is an error.
        if (errno == ENOENT && walk.stack.empty()) return true;
        walk.error = errno;
        walk.error_path = path.empty() ? "." : path;
        return false;
    }
    TreeLevel level;
    level.relative = relative;
    const bool show_hidden = !walk.pattern.empty() && walk.pattern[0] == '.';
    errno = 0;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        switch (entry_kind(dirfd(d), e)) {
        case EntryKind::File:
            if ((name[0] != '.' || show_hidden) && wildcard_match(walk.pattern, name)) {
                level.files.push_back(name);
                if (e->d_type != DT_REG) level.links.push_back(name);
            }
            break;
        case EntryKind::Directory:
            if (name[0] != '.' && !is_skipped(dirfd(d), e, walk.skip)) level.dirs.push_back(name);
            break;
        case EntryKind::Other:
            break;
        }
        errno = 0;
    }
    const int read_error = errno;
    closedir(d);
    if (read_error != 0) {
        walk.error = read_error;
        walk.error_path = path.empty() ? "." : path;
        return false;
    }
    std::sort(level.files.begin(), level.files.end());
    std::sort(level.links.begin(), level.links.end());
    std::sort(level.dirs.begin(), level.dirs.end());
    walk.stack.push_back(std::move(level));
    return true;
}

}  // namespace

bool start_tree_walk(TreeWalk& walk, const std::string& top, const std::string& pattern,
                     std::optional<FileId> skip) {
    walk = TreeWalk{};
    walk.top = system_path(top);
    if (!walk.top.empty() && walk.top.back() != '/') walk.top += '/';
    walk.pattern = pattern;
    walk.skip = skip;
    if (pattern.empty()) return true;
    return read_level(walk, "");
}

bool next_tree_file(TreeWalk& walk, std::string& relative) {
    while (!walk.stack.empty()) {
        TreeLevel& level = walk.stack.back();
        if (level.next_file < level.files.size()) {
            const std::string& name = level.files[level.next_file++];
            // Links are few; an entry of unknown type that is a plain file counts as one,
            // which only costs the check a look at it.
            walk.last_is_link =
                !level.links.empty() && std::binary_search(level.links.begin(), level.links.end(), name);
            relative = level.relative + name;
            return true;
        }
        if (level.next_dir < level.dirs.size()) {
            const std::string below = level.relative + level.dirs[level.next_dir++] + "/";
            if (!read_level(walk, below)) return false;
            continue;
        }
        walk.stack.pop_back();
    }
    return false;
}

}  // namespace tvr
