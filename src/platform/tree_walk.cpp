#include "platform/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dir_search.h"
#include "platform/work_tree.h"

namespace tvr {

namespace {

constexpr std::size_t kPollEvery = 4096;  // entries read between two looks at the signals

// The directories between a work tree's root and the top are only looked into for their
// ignore files: one the user may search but not list does not stop the walk.
#ifdef O_PATH
constexpr int kLookIntoFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLookIntoFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The path of a directory of the walk as the user would write it.
std::string shown_path(const TreeWalk& walk, const std::string& relative) {
    const std::string path = walk.top + relative;
    return path.empty() ? std::string(".") : path;
}

bool fail(TreeWalk& walk, const std::string& relative, int error) {
    walk.error = error;
    walk.error_path = shown_path(walk, relative);
    return false;
}

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// A directory levels above the top, as the user would write it.
std::string path_above(const TreeWalk& walk, std::size_t levels) {
    std::string path = walk.top;
    for (std::size_t i = 0; i < levels; ++i) path += "../";
    return path;
}

// Whether what failed for want of descriptors may be tried again: the chain has closed
// one of the directories above, or else (once for each thing tried) the caller has
// made room.
bool room_made(TreeWalk& walk, int error, bool& asked) {
    if (!out_of_descriptors(error)) return false;
    if (walk.chain.make_room()) return true;
    if (asked || !walk.make_room) return false;
    asked = true;
    return walk.make_room();
}

// Opens a file the walk needs for a moment (a directory's listing), making room for it
// as need be. -1 with errno set.
template <typename Open>
int open_with_room(TreeWalk& walk, Open open) {
    bool asked = false;
    for (;;) {
        const int fd = open();
        const int error = errno;
        if (fd >= 0 || !room_made(walk, error, asked)) {
            errno = error;
            return fd;
        }
    }
}

// The deepest directory of the chain, and a directory entered below it, the same way.
std::shared_ptr<DirectoryHandle> deepest(TreeWalk& walk, int& error) {
    bool asked = false;
    for (;;) {
        std::shared_ptr<DirectoryHandle> dir = walk.chain.deepest(error);
        if (dir || !room_made(walk, error, asked)) return dir;
    }
}

DirectoryChain::Result enter(TreeWalk& walk, const TreeLevel::Subdirectory& sub, int& error) {
    bool asked = false;
    for (;;) {
        const DirectoryChain::Result result = walk.chain.enter(sub.name, &sub.id, false, error);
        if (result != DirectoryChain::Failed || !room_made(walk, error, asked)) return result;
    }
}

// The rules of one ignore file of the directory dir, shown to the user as the
// directory at shown (ending in '/', or empty); false when it cannot be read, which
// ends the walk.
bool read_rules(TreeWalk& walk, const DirectoryHandle& dir, IgnoreFile file, const std::string& shown,
                std::shared_ptr<const IgnoreRules>& rules) {
    bool asked = false;
    for (;;) {
        int error = 0;
        std::string what;
        if (walk.ignore->rules(dir.fd(), dir.id(), file, rules, error, what)) return true;
        if (room_made(walk, error, asked)) continue;
        walk.error = error;
        if (what.empty()) what = ignore_file_name(file);
        walk.error_path = what[0] == '/' ? what : shown + what;
        return false;
    }
}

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

// The names in a directory that rule how the walk sees it.
struct RuleNames {
    bool git = false;  // ".git": a directory, or a file that points to one
    bool gitignore = false, ignore = false;
};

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

// Reads the directory's ignore files into the rules in force in it (those of its
// parent, given) and leaves out of the level what they exclude. A repository of its
// own below the top starts git's rules again: its info/exclude, then its .gitignore.
bool apply_rules(TreeWalk& walk, const DirectoryHandle& dir, TreeLevel& level, const RuleNames& seen,
                 std::shared_ptr<const IgnoreScope> scope, bool in_work_tree, bool top) {
    std::string path = walk.rules_prefix + level.relative;
    const std::string shown = walk.top + level.relative;
    if (seen.git && !top) {
        in_work_tree = true;
        std::shared_ptr<const IgnoreRules> exclude;
        if (!read_rules(walk, dir, IgnoreFile::Exclude, shown, exclude)) return false;
        scope = make_scope(std::move(scope), path.size(), nullptr, std::move(exclude), true);
    }
    std::shared_ptr<const IgnoreRules> gitignore, ignore;
    if (seen.gitignore && in_work_tree && !read_rules(walk, dir, IgnoreFile::Gitignore, shown, gitignore))
        return false;
    if (seen.ignore && !read_rules(walk, dir, IgnoreFile::Ignore, shown, ignore)) return false;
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

// The rules in force at the top: when it lies in a git work tree, those of every
// directory from the work tree's root down to it, each directory on the way checked
// against the rules above it (a top they exclude holds no files: excluded is set).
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

// Reads the deepest directory of the chain into a new level on the stack. Gone (nothing
// pushed, no error) when it is no longer the directory that was entered.
enum class Read { Done, Gone, Failed };
Read read_level(TreeWalk& walk, const std::string& relative, std::shared_ptr<const IgnoreScope> rules,
                bool in_work_tree, bool top) {
    if (walk.poll) walk.poll();
    int error = 0;
    const std::shared_ptr<DirectoryHandle> dir = deepest(walk, error);
    if (!dir) {
        if (error == 0) return Read::Gone;
        fail(walk, relative, error);
        return Read::Failed;
    }
    // The reading gets its own descriptor: closing the listing must not close the one
    // the files are opened in.
    const int fd = open_with_room(walk, [&] { return openat(dir->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        fail(walk, relative, errno);
        if (fd >= 0) ::close(fd);
        return Read::Failed;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
    TreeLevel level;
    level.relative = relative;
    RuleNames seen;
    std::size_t n = 0;
    for (;;) {
        if (walk.poll && ++n % kPollEvery == 0) walk.poll();
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) break;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (walk.ignore && name[0] == '.') note_rule_name(dir->fd(), e, seen);
        classify(walk, dir->fd(), e, level);
    }
    if (errno != 0) {
        fail(walk, relative, errno);
        return Read::Failed;
    }
    closer.reset();
    if (walk.ignore && !apply_rules(walk, *dir, level, seen, std::move(rules), in_work_tree, top)) return Read::Failed;
    std::sort(level.files.begin(), level.files.end());
    std::sort(level.links.begin(), level.links.end());
    std::sort(level.dirs.begin(), level.dirs.end(),
              [](const TreeLevel::Subdirectory& a, const TreeLevel::Subdirectory& b) { return a.name < b.name; });
    walk.stack.push_back(std::move(level));
    return Read::Done;
}

}  // namespace

bool start_tree_walk(TreeWalk& walk, const std::string& top, const std::string& pattern,
                     std::optional<FileId> skip, std::function<void()> poll, IgnoreFiles* ignore) {
    std::function<bool()> make_room = std::move(walk.make_room);
    walk = TreeWalk{};
    walk.make_room = std::move(make_room);
    walk.top = system_path(top);
    if (!walk.top.empty() && walk.top.back() != '/') walk.top += '/';
    walk.pattern = pattern;
    walk.skip = skip;
    walk.user = geteuid();
    walk.poll = std::move(poll);
    walk.ignore = ignore;
    if (pattern.empty()) return true;
    // The top is taken as the user wrote it, links and all.
    std::shared_ptr<DirectoryHandle> dir = open_directory(walk.top);
    if (!dir && out_of_descriptors(errno) && walk.make_room && walk.make_room()) dir = open_directory(walk.top);
    if (!dir) {
        // A top that is not there holds no files; anything else is an error.
        if (errno == ENOENT) return true;
        return fail(walk, "", errno);
    }
    walk.chain.start(dir);
    bool excluded = false;
    if (ignore && !start_rules(walk, dir, excluded)) return false;
    if (excluded) return true;  // a top its work tree ignores holds no files
    return read_level(walk, "", walk.top_rules, walk.top_in_work_tree, true) != Read::Failed;
}

bool next_tree_file(TreeWalk& walk, TreeFile& file) {
    while (!walk.stack.empty()) {
        TreeLevel& level = walk.stack.back();
        if (level.next_file < level.files.size()) {
            // The files of a level are given while it is the deepest, its descriptor open.
            int error = 0;
            file.name = level.files[level.next_file++];
            file.relative = level.relative + file.name;
            file.directory = deepest(walk, error);
            // Links are few; an entry of unknown type that is a plain file counts as one,
            // which only costs the check a look at it.
            file.is_link =
                !level.links.empty() && std::binary_search(level.links.begin(), level.links.end(), file.name);
            if (file.directory) return true;
            if (error != 0) return fail(walk, level.relative, error);
            level.next_file = level.files.size();  // gone since it was read
            continue;
        }
        if (level.next_dir < level.dirs.size()) {
            const TreeLevel::Subdirectory& sub = level.dirs[level.next_dir++];
            const std::string below = level.relative + sub.name + "/";
            int error = 0;
            // A directory moved away while the walk was below it cannot be reached as
            // itself any more: the rest of it is left unvisited.
            if (!deepest(walk, error)) {
                if (error != 0) return fail(walk, level.relative, error);
                level.next_dir = level.dirs.size();
                continue;
            }
            switch (enter(walk, sub, error)) {
            case DirectoryChain::Entered:
                break;
            case DirectoryChain::Gone:
                continue;  // gone, or swapped for something else since it was listed
            case DirectoryChain::Failed:
                return fail(walk, below, error);
            }
            switch (read_level(walk, below, level.rules, level.in_work_tree, false)) {
            case Read::Done:
                continue;
            case Read::Gone:
                walk.chain.leave();
                continue;
            case Read::Failed:
                return false;
            }
        }
        walk.stack.pop_back();
        walk.chain.leave();
    }
    return false;
}

std::shared_ptr<DirectoryHandle> open_tree_directory(const std::string& top, const std::string& relative) {
    std::shared_ptr<DirectoryHandle> dir = open_directory(system_path(top));
    for (std::size_t from = 0; dir && from < relative.size();) {
        std::size_t cut = relative.find('/', from);
        if (cut == std::string::npos) cut = relative.size();
        const std::string name = relative.substr(from, cut - from);
        from = cut + 1;
        if (name.empty()) continue;
        const int fd = openat(dir->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        dir = std::make_shared<DirectoryHandle>(fd, FileId{st.st_dev, st.st_ino});
    }
    return dir;
}

}  // namespace tvr
