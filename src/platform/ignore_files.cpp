#include "platform/ignore_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tvr {

namespace {

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Closes a descriptor when it goes out of scope.
struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) ::close(fd);
    }
};

// The errors that mean the name leads to nothing that could be read as a file: it is
// not there, a directory on its way is not there, or it is a link.
bool is_absent(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The text of a small file that names a path (a ".git" file, "commondir"): its first
// line; empty when there is none.
std::string first_line(const std::string& bytes) {
    std::string line = bytes.substr(0, bytes.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Opens the directory at path (absolute, or relative to the directory at_fd) as the
// repository's own files name it; -1 with errno set.
int open_named_directory(int at_fd, const std::string& path) {
    return path.empty() ? (errno = ENOENT, -1) : openat(at_fd, path.c_str(), kDirectoryFlags);
}

// The directory of the repository whose work tree root is open at root_fd: ".git"
// itself, or where a ".git" file points ("gitdir: PATH", as a linked work tree or a
// submodule has it), and then where its "commondir" points, as git finds the
// repository's shared files. -1 when there is none to be found (errno ENOENT) or it
// cannot be opened; what names it as the user would write it, below the root.
int open_repository(int root_fd, std::string& what) {
    what = ".git/";
    int git = openat(root_fd, ".git", kDirectoryFlags);
    if (git < 0 && errno != ENOTDIR) return -1;
    if (git < 0) {
        std::string bytes;
        int error = 0;
        if (read_ignore_file(root_fd, ".git", bytes, error) != IgnoreRead::Read) {
            errno = error == 0 ? ENOENT : error;
            return -1;
        }
        const std::string line = first_line(bytes);
        if (line.compare(0, 8, "gitdir: ") != 0) {
            errno = ENOENT;
            return -1;
        }
        const std::string path = line.substr(8);
        what = path + "/";
        git = open_named_directory(root_fd, path);
        if (git < 0) return -1;
    }
    std::string bytes;
    int error = 0;
    if (read_ignore_file(git, "commondir", bytes, error) == IgnoreRead::Read) {
        const std::string path = first_line(bytes);
        const int common = open_named_directory(git, path);
        const int why = errno;
        ::close(git);
        if (common < 0) {
            errno = why;
            return -1;
        }
        what = (!path.empty() && path[0] == '/' ? path : what + path) + "/";
        return common;
    }
    return git;
}

}  // namespace

const char* ignore_file_name(IgnoreFile file) {
    switch (file) {
    case IgnoreFile::Ignore:
        return ".ignore";
    case IgnoreFile::Gitignore:
        return ".gitignore";
    case IgnoreFile::Exclude:
        break;
    }
    return "exclude";
}

IgnoreRead read_ignore_file(int dir_fd, const char* name, std::string& bytes, int& error) {
    bytes.clear();
    error = 0;
    const int fd = openat(dir_fd, name, kFileFlags);
    if (fd < 0) {
        if (is_absent(errno)) return IgnoreRead::Absent;
        error = errno;
        return IgnoreRead::Failed;
    }
    Closer closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = errno;
        return IgnoreRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) return IgnoreRead::Absent;  // a FIFO would never end
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return IgnoreRead::Failed;
        }
        if (n == 0) return IgnoreRead::Read;
        bytes.append(buffer, std::size_t(n));
    }
}

bool IgnoreFiles::rules(int dir_fd, const FileId& dir, IgnoreFile file, std::shared_ptr<const IgnoreRules>& rules,
                        int& error, std::string& what_failed) {
    const Key key{{dir.dev, dir.ino}, int(file)};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto known = known_.find(key);
        if (known != known_.end()) {
            rules = known->second;
            return true;
        }
    }
    rules.reset();
    what_failed.clear();
    error = 0;
    std::string bytes;
    IgnoreRead read = IgnoreRead::Absent;
    if (file == IgnoreFile::Exclude) {
        const int repository = open_repository(dir_fd, what_failed);
        if (repository < 0 && !is_absent(errno)) {
            error = errno;
            return false;
        }
        if (repository >= 0) {
            Closer closer{repository};
            const int info = openat(repository, "info", kDirectoryFlags | O_NOFOLLOW);
            what_failed += "info/";
            if (info < 0 && !is_absent(errno)) {
                error = errno;
                return false;
            }
            if (info >= 0) {
                Closer info_closer{info};
                read = read_ignore_file(info, "exclude", bytes, error);
                what_failed += "exclude";
            }
        }
    } else {
        read = read_ignore_file(dir_fd, ignore_file_name(file), bytes, error);
    }
    if (read == IgnoreRead::Failed) return false;
    what_failed.clear();
    if (read == IgnoreRead::Read) {
        auto parsed = std::make_shared<const IgnoreRules>(bytes);
        if (parsed->size() > 0) rules = std::move(parsed);
    }
    // Two walks that met the same file at once read the same bytes: the first one kept
    // stands for both.
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = known_.emplace(key, rules).first;
    rules = kept->second;
    return true;
}

}  // namespace tvr
