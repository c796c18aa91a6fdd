#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tvr {

std::optional<FileId> directory_id(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool directory_within(const std::string& path, const FileId& dir) {
    struct stat st;
    std::string at = path;
    FileId last{};
    for (int depth = 0; depth < 4096 && stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode); ++depth) {
        const FileId here{st.st_dev, st.st_ino};
        if (here == dir) return true;
        if (depth > 0 && here == last) return false;  // the root is its own parent
        last = here;
        at += "/..";
    }
    return false;
}

namespace {

// The directory that holds the name at the end of path: everything before its last
// '/', or "." when there is none.
std::string parent_of(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? std::string("/") : path.substr(0, cut);
}

// The text of the symbolic link at path, or none.
std::optional<std::string> link_text(const std::string& path) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), &text[0], text.size());
        if (n < 0) return std::nullopt;
        if (std::size_t(n) < text.size()) {
            text.resize(std::size_t(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

bool g_unnamed_allowed = true;

}  // namespace

bool link_chain_enters(const std::string& path, const FileId& directory, bool or_below) {
    std::string at = path;
    // As many steps as the system itself follows before it gives up (ELOOP).
    for (int step = 0; step < 40; ++step) {
        const std::optional<std::string> text = link_text(at);
        if (!text || text->empty()) return false;
        // A relative link is read from the directory that holds the link, as the system
        // reads it; the directory part may itself pass through links, which stat follows.
        at = (*text)[0] == '/' ? *text : parent_of(at) + "/" + *text;
        if (or_below ? directory_within(parent_of(at), directory) : directory_id(parent_of(at)) == directory)
            return true;
    }
    return false;
}

void allow_unnamed_copies(bool allowed) { g_unnamed_allowed = allowed; }

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path) {
    // O_NONBLOCK: a name that has become a FIFO since it was found must not hang the
    // run; for an ordinary file it changes nothing.
    error_ = 0;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st;
    const bool found = fstat(fd_, &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
        // Something other than an ordinary file has no system error; a directory has one.
        error_ = !found ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (st.st_size >= (1 << 20)) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    id_ = {st.st_dev, st.st_ino};
    mode_ = st.st_mode;
    size_ = std::uint64_t(st.st_size);
    return true;
}

long long InputFile::read(std::uint8_t* into, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, into, n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error_ = errno;
        return got;
    }
}

bool InputFile::seek(std::uint64_t offset) { return lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset); }

OutputDirectory::~OutputDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputDirectory::open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error_ = fd_ >= 0 ? 0 : errno;
    return fd_ >= 0;
}

bool OutputDirectory::make_parents(const std::string& name) const {
    for (std::size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1)) {
        const std::string part = name.substr(0, cut);
        if (mkdirat(fd_, part.c_str(), 0777) == 0) continue;
        if (errno != EEXIST) return false;
        struct stat st;
        if (fstatat(fd_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    return true;
}

OutputFile::~OutputFile() { discard(); }

OutputFile::Created OutputFile::create(const OutputDirectory& dir, const std::string& name, const FileId& input,
                                       mode_t mode) {
    discard();
    dir_fd_ = dir.fd();
    name_ = name;
    mode_ = mode & 01777;
    error_ = dir.error();
    if (!dir.is_open()) return Failed;
    // The name as it stands, links not followed: a link is replaced by the copy.
    struct stat st;
    name_taken_ = fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (name_taken_) {
        if (st.st_dev == input.dev && st.st_ino == input.ino) return IsInput;
        // A directory of that name is not replaced. Any file is, whatever its own
        // permission bits: the rename needs only the directory's.
        if (S_ISDIR(st.st_mode)) return error_ = EISDIR, Failed;
    }
    // Made with its final permission bits: the input's, less what the creation mask
    // (or the directory's default ACL) takes away, as cp makes a new file.
#ifdef O_TMPFILE
    if (g_unnamed_allowed) fd_ = openat(dir_fd_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode_);
    if (fd_ >= 0) {
        unnamed_ = true;
        return Ready;
    }
#endif
    const bool made = make_temporary_name([&](const char* temp) {
        fd_ = openat(dir_fd_, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
        return fd_ >= 0;
    });
    if (!made) error_ = errno;
    return made ? Ready : Failed;
}

// Tries fresh hidden names until make succeeds with one; it fails for good on any error
// but a name already taken.
bool OutputFile::make_temporary_name(const std::function<bool(const char*)>& make) {
    static const unsigned long long pid = unsigned(getpid());
    static unsigned long long counter = 0;
    unsigned long long x = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           (pid << 32) ^ ++counter;
    for (int attempt = 0; attempt < 100; ++attempt) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        char temp[32];
        std::snprintf(temp, sizeof temp, ".tvr-%012llx.tmp", x & 0xFFFFFFFFFFFFull);
        if (make(temp)) {
            temp_ = temp;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Gives the unnamed file a name in the output directory.
bool OutputFile::link_unnamed(const char* name) const {
    if (linkat(fd_, "", dir_fd_, name, AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    // Without the privilege AT_EMPTY_PATH needs, the file is reached through /proc.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    return linkat(AT_FDCWD, path, dir_fd_, name, AT_SYMLINK_FOLLOW) == 0;
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd_, bytes, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return error_ = put < 0 ? errno : EIO, false;
        bytes += put;
        n -= std::size_t(put);
    }
    return true;
}

bool OutputFile::write_runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count) {
    iovec v[64];
    std::size_t next = 0;  // the first run not yet handed over
    std::size_t skip = 0;  // bytes of it already written
    while (next < count) {
        int n = 0;
        for (std::size_t i = next; i < count && n < 64; ++i, ++n) {
            const std::size_t off = i == next ? skip : 0;
            v[n].iov_base = const_cast<std::uint8_t*>(data[i] + off);
            v[n].iov_len = sizes[i] - off;
        }
        ssize_t put = ::writev(fd_, v, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return error_ = put < 0 ? errno : EIO, false;
        // Step over what went out; a short write goes on from inside a run.
        while (next < count && std::size_t(put) >= sizes[next] - skip) {
            put -= ssize_t(sizes[next] - skip);
            skip = 0;
            ++next;
        }
        skip += std::size_t(put);
    }
    return true;
}

bool OutputFile::commit() {
    if (fd_ < 0) return false;
    bool ok = true;
    if (ok && unnamed_) {
        // A free name is taken at once; a taken one is replaced by a rename, so that it
        // always names either the earlier copy or the new one.
        if (!name_taken_ && link_unnamed(name_.c_str())) {
            if (::close(fd_) != 0) error_ = errno, unlinkat(dir_fd_, name_.c_str(), 0), ok = false;
            fd_ = -1;
            return ok;
        }
        ok = make_temporary_name([&](const char* temp) { return link_unnamed(temp); });
    }
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (!ok || renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) {
        error_ = errno;
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlinkat(dir_fd_, temp_.c_str(), 0);
    temp_.clear();
    unnamed_ = false;
}

}  // namespace tvr
