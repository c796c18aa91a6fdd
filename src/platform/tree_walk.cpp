#include "platform/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dir_search.h"
#include "platform/tree_walk_rules.h"

namespace tvr {

namespace {

constexpr std::size_t kPollEvery = 4096;  // entries read between two looks at the signals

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

}  // namespace

bool room_made(TreeWalk& walk, int error, bool& asked) {
    if (!out_of_descriptors(error)) return false;
    if (walk.chain.make_room()) return true;
    if (asked || !walk.make_room) return false;
    asked = true;
    return walk.make_room();
}

namespace {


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
