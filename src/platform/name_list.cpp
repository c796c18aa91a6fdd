#include "platform/name_list.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tvr {

namespace {

constexpr std::size_t kListBlock = 256 << 10;
constexpr int kWaitInterval = 100;  // milliseconds: a signal that the wait misses is seen this late

// The list's descriptor, closed however the reading ends (an entry may end the run).
struct ListFile {
    int fd = -1;
    bool own = false;
    ~ListFile() {
        if (own) ::close(fd);
    }
};

// Opens the list without waiting in the open: a FIFO that no program writes yet is
// waited for where its reads are, which look for a signal. An open that a signal
// interrupts anyway (a network file system) is tried again once poll has looked.
int open_list(const std::string& path, const std::function<void()>& poll) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
        poll();
    }
}

// Reads the file at path (standard input instead when from_stdin) block by block to its
// end, giving each block to each; poll runs between blocks and while a pipe keeps the
// reading waiting. 0, or the system's error number.
int read_blocks(const std::string& path, bool from_stdin, const std::function<void(const char*, std::size_t)>& each,
                const std::function<void()>& poll) {
    ListFile list;
    list.fd = from_stdin ? STDIN_FILENO : open_list(path, poll);
    if (list.fd < 0) return errno;
    list.own = !from_stdin;
    std::vector<char> block(kListBlock);
    for (;;) {
        poll();
        // A pipe may keep the list waiting: the wait ends now and then to look for a signal.
        pollfd ready{list.fd, POLLIN, 0};
        const int waited = ::poll(&ready, 1, kWaitInterval);
        if (waited == 0 || (waited < 0 && errno == EINTR)) continue;
        const ssize_t n = ::read(list.fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return errno;
        }
        if (n == 0) return 0;
        each(block.data(), std::size_t(n));
    }
}

}  // namespace

int read_name_list(const std::string& path, bool from_stdin, char terminator, const ListEntry& each,
                   const std::function<void()>& poll) {
    std::string entry;      // the entry so far, which may have begun in an earlier block
    bool skipping = false;  // the rest of an entry given early for its length
    const auto take = [&](const char* at, std::size_t size) {
        // Each byte is looked at once. An entry too long to be a path is given as soon as
        // that is known, so that a list without terminators (/dev/zero) is not waited on.
        const char* const end = at + size;
        while (at < end) {
            const char* stop = static_cast<const char*>(std::memchr(at, terminator, std::size_t(end - at)));
            const char* const piece_end = stop ? stop : end;
            if (!skipping) {
                entry.append(at, std::min(std::size_t(piece_end - at), kLongestListedPath + 1 - entry.size()));
                if (entry.size() > kLongestListedPath || (stop && !entry.empty())) {
                    each(entry.data(), entry.size());
                    skipping = !stop;
                    entry.clear();
                }
            }
            if (!stop) break;
            skipping = false;
            at = stop + 1;
        }
    };
    const int error = read_blocks(path, from_stdin, take, poll);
    if (error != 0) return error;
    if (!entry.empty()) each(entry.data(), entry.size());  // a last entry without its terminator
    return 0;
}

int read_lines(const std::string& path, bool from_stdin, const ListEntry& each, const std::function<void()>& poll) {
    std::string line;  // the line so far, which may have begun in an earlier block
    const auto take = [&](const char* at, std::size_t size) {
        const char* const end = at + size;
        while (at < end) {
            const char* stop = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
            line.append(at, std::size_t((stop ? stop : end) - at));
            if (!stop) break;
            each(line.data(), line.size());
            line.clear();
            at = stop + 1;
        }
    };
    const int error = read_blocks(path, from_stdin, take, poll);
    if (error != 0) return error;
    if (!line.empty()) each(line.data(), line.size());  // a last line without its line feed
    return 0;
}

ListedLook look_up_listed(const std::string& path) {
    ListedLook look;
    if (path.find('\0') != std::string::npos) return look;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || ((look.link = S_ISLNK(st.st_mode)) && stat(path.c_str(), &st) != 0)) {
        if (errno != ENOENT) look.error = errno;
        look.link = false;
        return look;
    }
    look.kind = S_ISREG(st.st_mode) ? ListedLook::File : ListedLook::Other;
    return look;
}

}  // namespace tvr
