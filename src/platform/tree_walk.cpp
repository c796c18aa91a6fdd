#include "platform/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dir_search.h"
#include "platform/tree_listing.h"
#include "platform/tree_walk_rules.h"

namespace tvr {

namespace {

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
    if (walk.ahead && walk.ahead->make_room()) return true;
    if (asked || !walk.make_room) return false;
    asked = true;
    return walk.make_room();
}

namespace {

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

// Back to the parent directory; one read ahead is closed by a thread of the read-ahead.
void leave(TreeWalk& walk) {
    std::shared_ptr<DirectoryHandle> left = walk.chain.leave();
    if (walk.ahead && left) walk.ahead->let_go(std::move(left));
}

// Puts a level on the stack, the deepest directory of the chain, whose subdirectories
// may then be read ahead.
void push_level(TreeWalk& walk, TreeLevel level, const std::shared_ptr<DirectoryHandle>& dir) {
    walk.stack.push_back(std::move(level));
    if (walk.ahead) walk.ahead->entered(walk.stack.back(), dir);
}

// Reads the deepest directory of the chain into a new level on the stack. Gone (nothing
// pushed, no error) when it is no longer the directory that was entered.
enum class Read { Done, Gone, Failed };
Read read_level(TreeWalk& walk, const std::string& relative, std::shared_ptr<const IgnoreScope> rules,
                bool in_work_tree, bool top, std::string order) {
    if (walk.poll) walk.poll();
    int error = 0;
    const std::shared_ptr<DirectoryHandle> dir = deepest(walk, error);
    if (!dir) {
        if (error == 0) return Read::Gone;
        fail(walk, relative, error);
        return Read::Failed;
    }
    DirectoryReading reading;
    reading.room = [&walk](int why, bool& asked) { return room_made(walk, why, asked); };
    if (walk.poll) {
        reading.go_on = [&walk] {
            walk.poll();
            return true;
        };
    }
    TreeLevel level;
    if (read_tree_directory(walk, reading, *dir, relative, std::move(rules), in_work_tree, top, level) !=
        ReadResult::Done) {
        walk.error = reading.error;
        walk.error_path = reading.error_path;
        return Read::Failed;
    }
    level.order = std::move(order);
    push_level(walk, std::move(level), dir);
    return Read::Done;
}

// What became of a subdirectory the walk's read-ahead was asked for.
enum class Ahead { NotRead, Entered, Gone, Failed };

// Takes the listing of the subdirectory from the read-ahead, if it has been read, and
// enters the directory: only if it still is, at its name, the directory that was listed
// (as the walk would open it, by its name and never through a link). Otherwise the walk
// meets it as it is now, entering and reading it itself.
Ahead take_ahead(TreeWalk& walk, const TreeLevel::Subdirectory& sub, int& error) {
    if (walk.poll) walk.poll();
    static const std::function<void()> no_poll = [] {};
    TreeLevel level;
    std::shared_ptr<DirectoryHandle> dir;
    if (!walk.ahead->take(sub, walk.poll ? walk.poll : no_poll, level, dir)) return Ahead::NotRead;
    const std::shared_ptr<DirectoryHandle> parent = deepest(walk, error);
    if (!parent) {
        walk.ahead->dropped(level);
        return Ahead::NotRead;
    }
    if (dir) {
        struct stat st;
        if (walk.recheck_ahead &&
            (fstatat(parent->fd(), sub.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
             !(FileId{st.st_dev, st.st_ino} == sub.id))) {
            walk.ahead->dropped(level);
            return Ahead::NotRead;
        }
        walk.chain.adopt(sub.name, dir);
    } else {
        const DirectoryChain::Result entered = enter(walk, sub, error);
        if (entered == DirectoryChain::Entered) dir = deepest(walk, error);
        if (!dir) {
            walk.ahead->dropped(level);
            if (entered == DirectoryChain::Gone) return Ahead::Gone;
            if (entered == DirectoryChain::Failed) return Ahead::Failed;
            leave(walk);
            return error != 0 ? Ahead::Failed : Ahead::Gone;
        }
    }
    push_level(walk, std::move(level), dir);
    return Ahead::Entered;
}

}  // namespace

std::string order_below(const std::string& parent, std::size_t index) {
    std::string order = parent;
    for (int shift = 24; shift >= 0; shift -= 8) order += char((index >> shift) & 0xff);
    return order;
}

bool start_tree_walk(TreeWalk& walk, const std::string& top, const std::string& pattern,
                     std::optional<FileId> skip, std::function<void()> poll, IgnoreFiles* ignore) {
    std::function<bool()> make_room = std::move(walk.make_room);
    ReadAhead* const ahead = walk.ahead;
    const bool recheck_ahead = walk.recheck_ahead;
    walk = TreeWalk{};
    walk.make_room = std::move(make_room);
    walk.ahead = ahead;
    walk.recheck_ahead = recheck_ahead;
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
    return read_level(walk, "", walk.top_rules, walk.top_in_work_tree, true, "") != Read::Failed;
}

bool next_tree_file(TreeWalk& walk, TreeFile& file) {
    while (!walk.stack.empty()) {
        TreeLevel& level = walk.stack.back();
        if (level.next_file < level.files.size()) {
            // The files of a level are given while it is the deepest, its descriptor open.
            int error = 0;
            file.name = std::move(level.files[level.next_file++]);  // given once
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
            if (walk.ahead) {
                switch (take_ahead(walk, sub, error)) {
                case Ahead::NotRead:
                    break;
                case Ahead::Entered:
                case Ahead::Gone:
                    continue;
                case Ahead::Failed:
                    return fail(walk, below, error);
                }
            }
            switch (enter(walk, sub, error)) {
            case DirectoryChain::Entered:
                break;
            case DirectoryChain::Gone:
                continue;  // gone, or swapped for something else since it was listed
            case DirectoryChain::Failed:
                return fail(walk, below, error);
            }
            switch (read_level(walk, below, level.rules, level.in_work_tree, false, order_below(level.order, level.next_dir - 1))) {
            case Read::Done:
                continue;
            case Read::Gone:
                leave(walk);
                continue;
            case Read::Failed:
                return false;
            }
        }
        walk.stack.pop_back();
        leave(walk);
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
