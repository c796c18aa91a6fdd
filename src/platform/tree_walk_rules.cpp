#include "platform/tree_walk_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/work_tree.h"

namespace tvr {

namespace {

// The directories between a work tree's root and the top are only looked into for their
// ignore files: one the user may search but not list does not stop the walk.
#ifdef O_PATH
constexpr int kLookIntoFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLookIntoFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A directory levels above the top, as the user would write it.
std::string path_above(const TreeWalk& walk, std::size_t levels) {
    std::string path = walk.top;
    for (std::size_t i = 0; i < levels; ++i) path += "../";
    return path;
}

// The rules of one ignore file of the directory dir, shown to the user as the
// directory at shown (ending in '/', or empty); false when it cannot be read, which
// ends the walk, with the reading's error set.
bool read_rules(const TreeWalk& walk, DirectoryReading& reading, const DirectoryHandle& dir, IgnoreFile file,
                const std::string& shown, std::shared_ptr<const IgnoreRules>& rules) {
    bool asked = false;
    for (;;) {
        int error = 0;
        std::string what;
        if (walk.ignore->rules(dir.fd(), dir.id(), file, rules, error, what)) return true;
        if (reading.room && reading.room(error, asked)) continue;
        reading.error = error;
        if (what.empty()) what = ignore_file_name(file);
        reading.error_path = what[0] == '/' ? what : shown + what;
        return false;
    }
}

// The same on the walk's own thread, which may make room as the walk does, and whose
// failure is the walk's.
bool read_rules(TreeWalk& walk, const DirectoryHandle& dir, IgnoreFile file, const std::string& shown,
                std::shared_ptr<const IgnoreRules>& rules) {
    DirectoryReading reading;
    reading.room = [&walk](int error, bool& asked) { return room_made(walk, error, asked); };
    if (read_rules(walk, reading, dir, file, shown, rules)) return true;
    walk.error = reading.error;
    walk.error_path = reading.error_path;
    return false;
}

// The rules of one more directory (or of a repository's info/exclude) over parent's.
std::shared_ptr<const IgnoreScope> make_scope(std::shared_ptr<const IgnoreScope> parent, std::size_t base,
                                              std::shared_ptr<const IgnoreRules> ignore,
                                              std::shared_ptr<const IgnoreRules> gitignore, bool git_root) {
    auto scope = std::make_shared<IgnoreScope>();
    scope->parent = std::move(parent);
    scope->base = base;
    scope->ignore = std::move(ignore);
    scope->gitignore = std::move(gitignore);
    scope->git_root = git_root;
    return scope;
}

}  // namespace

void note_rule_name(int dir_fd, const dirent* e, RuleNames& seen) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".gitignore") == 0) {
        seen.gitignore = true;
    } else if (std::strcmp(name, ".ignore") == 0) {
        seen.ignore = true;
    } else if (std::strcmp(name, ".git") == 0) {
        struct stat st;
        seen.git = e->d_type == DT_DIR || e->d_type == DT_REG ||
                   ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && fstatat(dir_fd, name, &st, 0) == 0 &&
                    (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)));
    }
}

// A repository of its own below the top starts git's rules again: its info/exclude,
// then its .gitignore.
bool apply_rules(const TreeWalk& walk, DirectoryReading& reading, const DirectoryHandle& dir, TreeLevel& level,
                 const RuleNames& seen, std::shared_ptr<const IgnoreScope> scope, bool in_work_tree, bool top) {
    std::string path = walk.rules_prefix + level.relative;
    const std::string shown = walk.top + level.relative;
    if (seen.git && !top) {
        in_work_tree = true;
        std::shared_ptr<const IgnoreRules> exclude;
        if (!read_rules(walk, reading, dir, IgnoreFile::Exclude, shown, exclude)) return false;
        scope = make_scope(std::move(scope), path.size(), nullptr, std::move(exclude), true);
    }
    std::shared_ptr<const IgnoreRules> gitignore, ignore;
    if (seen.gitignore && in_work_tree && !read_rules(walk, reading, dir, IgnoreFile::Gitignore, shown, gitignore))
        return false;
    if (seen.ignore && !read_rules(walk, reading, dir, IgnoreFile::Ignore, shown, ignore)) return false;
    if (gitignore || ignore) scope = make_scope(std::move(scope), path.size(), std::move(ignore), std::move(gitignore), false);
    level.rules = scope;
    level.in_work_tree = in_work_tree;
    if (!scope) return true;
    const std::size_t keep = path.size();
    const auto ignored = [&](const std::string& name, bool is_dir) {
        path.resize(keep);
        path += name;
        return is_ignored(scope.get(), path, is_dir);
    };
    level.files.erase(std::remove_if(level.files.begin(), level.files.end(),
                                     [&](const std::string& name) { return ignored(name, false); }),
                      level.files.end());
    level.dirs.erase(std::remove_if(level.dirs.begin(), level.dirs.end(),
                                    [&](const TreeLevel::Subdirectory& sub) { return ignored(sub.name, true); }),
                     level.dirs.end());
    return true;
}

// Outside any work tree only .ignore files count, from the top down.
bool start_rules(TreeWalk& walk, const std::shared_ptr<DirectoryHandle>& top, bool& excluded) {
    excluded = false;
    WorkTreeAbove tree;
    int error = 0;
    std::size_t up = 0;
    if (!find_work_tree(top, tree, error, up)) {
        walk.error = error;
        walk.error_path = path_above(walk, up);
        return false;
    }
    if (!tree.root) return true;  // outside any work tree only .ignore files count, from the top down
    walk.top_in_work_tree = true;
    const std::size_t levels = tree.names.size();
    std::shared_ptr<const IgnoreRules> exclude;
    if (!read_rules(walk, *tree.root, IgnoreFile::Exclude, path_above(walk, levels), exclude)) return false;
    std::shared_ptr<const IgnoreScope> scope = make_scope(nullptr, 0, nullptr, std::move(exclude), true);
    std::string path;
    std::shared_ptr<DirectoryHandle> at = tree.root;
    for (std::size_t i = 0; i < levels; ++i) {
        const std::string shown = path_above(walk, levels - i);
        std::shared_ptr<const IgnoreRules> gitignore, ignore;
        if (!read_rules(walk, *at, IgnoreFile::Gitignore, shown, gitignore) ||
            !read_rules(walk, *at, IgnoreFile::Ignore, shown, ignore))
            return false;
        if (gitignore || ignore) scope = make_scope(std::move(scope), path.size(), std::move(ignore), std::move(gitignore), false);
        path += tree.names[i];
        if (is_ignored(scope.get(), path, true)) {
            excluded = true;
            return true;
        }
        path += '/';
        if (i + 1 == levels) break;
        const int fd = openat(at->fd(), tree.names[i].c_str(), kLookIntoFlags | O_NOFOLLOW);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !(FileId{st.st_dev, st.st_ino} == tree.ids[i])) {
            walk.error = fd < 0 ? errno : ENOENT;  // moved away since it was found
            walk.error_path = path_above(walk, levels - i - 1);
            if (fd >= 0) ::close(fd);
            return false;
        }
        at = std::make_shared<DirectoryHandle>(fd, tree.ids[i]);
    }
    walk.rules_prefix = path;
    walk.top_rules = std::move(scope);
    return true;
}

}  // namespace tvr
