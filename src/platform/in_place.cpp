#include "platform/in_place.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tvr {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool same_status(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

bool unchanged_since_read(int dir_fd, const std::string& leaf, const struct stat& read) {
    struct stat now;
    return fstatat(dir_fd, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_status(now, read);
}

bool directory_still_at(const std::string& path, const FileId& id) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino;
}

int replace_by_staged(int dir_fd, const std::string& temp, const std::string& leaf) {
    return renameat(dir_fd, temp.c_str(), dir_fd, leaf.c_str()) == 0 ? 0 : errno;
}

void remove_staged(int dir_fd, const std::string& temp) { unlinkat(dir_fd, temp.c_str(), 0); }

int sync_directory(int dir_fd) { return fsync(dir_fd) == 0 ? 0 : errno; }

int sync_staged(int dir_fd, const std::string& temp) {
    const int fd = openat(dir_fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = fdatasync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

bool is_directory_refusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

void raise_open_files_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tvr
