/*
 * Checks whether a file can be replaced and is still the one that was read, then swaps, renames,
 * links and syncs names relative to an open directory descriptor. look_of reduces a file's status
 * to a small record, which name_leads_to later compares with what the name leads to at that
 * moment. The calls that change names or sync mostly hand back 0 or an errno value. Nothing is
 * kept between calls but the process's own limit on open files: files_to_spare reads the soft
 * limit, so raise_open_files_limit helps it only when called first.
 */
#include "platform/in_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace tvr {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// How many files the process holds open now; -1 when that cannot be told cheaply.
long files_open_now() {
#ifdef __linux__
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    long count = -1;  // the listing's own
    for (const dirent* e; (e = readdir(d));)
        if (e->d_name[0] != '.') ++count;
    closedir(d);
    return count;
#else
    return -1;
#endif
}

}  // namespace

bool same_status(const struct stat& a, const struct stat& b) {
    // The change time is compared too because a program can set the modification time back after a
    // write, while the system moves the change time on by itself.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

FileLook look_of(const struct stat& st) { return {{st.st_dev, st.st_ino}, st.st_size, st.st_mtim, st.st_ctim}; }

bool unchanged_since_read(int dir_fd, const std::string& leaf, const FileLook& read) {
    return name_leads_to(dir_fd, leaf, read);
}

bool name_leads_to(int dir_fd, const std::string& name, const FileLook& look) {
    struct stat now;
    // A link put in the file's place is looked at itself, so its own inode gives it away. A name
    // that is gone or cannot be read counts as changed.
    if (fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const FileLook seen = look_of(now);
    return seen.id == look.id && seen.size == look.size && same_time(seen.modified, look.modified) &&
           same_time(seen.changed, look.changed);
}

bool status_of(int fd, struct stat& st) { return fstat(fd, &st) == 0; }

bool has_fixed_flags(int fd) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    // A file system without such flags has none set.
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#elif defined(UF_IMMUTABLE)
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return (st.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND)) != 0;
#else
    (void)fd;
    return false;
#endif
}

bool is_mount_point(int fd, const struct stat& st, dev_t dir_dev) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    // The system says so (since Linux 5.8), a file of the same file system bound over
    // the name included.
    struct statx sx;
    // The empty path with AT_EMPTY_PATH asks about fd itself. The mask tells whether the system
    // reports this attribute at all; without that test, a clear bit from an older kernel would
    // pass for "no mount point".
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Else a file of another file system is one, but on an overlay, whose files show
    // the devices of the layers they come from.
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == OVERLAYFS_SUPER_MAGIC) return false;
#else
    (void)fd;
#endif
    return st.st_dev != dir_dev;
}

int swap_names(int dir_fd, const std::string& a, const std::string& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (renameat2(dir_fd, a.c_str(), dir_fd, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
    // A kernel or a file system that cannot swap names: the caller does without.
    return errno == ENOSYS || errno == EOPNOTSUPP ? EINVAL : errno;
#else
    (void)dir_fd, (void)a, (void)b;
    return EINVAL;
#endif
}

int rename_name(int dir_fd, const std::string& from, const std::string& to) {
    return renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
}

std::string link_hidden(int dir_fd, const std::string& name) {
    // linkat fails when temp already exists, so no other file's name is overwritten. The flags of
    // 0 link a symbolic link itself, not its target.
    return try_temporary_names([&](const char* temp) { return linkat(dir_fd, name.c_str(), dir_fd, temp, 0) == 0; });
}

bool gives_no_second_names(int error) {
    return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

void remove_staged(int dir_fd, const std::string& temp) { unlinkat(dir_fd, temp.c_str(), 0); }

int sync_directory(int dir_fd) { return fsync(dir_fd) == 0 ? 0 : errno; }

int sync_file(int fd) { return fdatasync(fd) == 0 ? 0 : errno; }

void remove_stale_temporaries(int dir_fd) {
    // closedir closes the descriptor it was given, so the listing gets one of its own and the
    // caller's dir_fd stays open. Opening "." anew, unlike dup, also gives it a separate read
    // position.
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        // A failed fdopendir does not take the descriptor over, so it is closed here.
        if (fd >= 0) ::close(fd);
        return;
    }
    for (const dirent* e; (e = readdir(d));) remove_stale_temporary(dir_fd, e->d_name);
    closedir(d);
}

bool is_directory_refusal(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOENT;
}

void raise_open_files_limit() {
    struct rlimit limit;
    // Raising the soft limit up to the hard one needs no privilege. A limit that cannot be read or
    // is already there is left alone.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t files_to_spare(std::size_t reserve, std::size_t most) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    long open = files_open_now();
    // Without a listing, the open files are worked out from the free descriptors for limits up to
    // 4096: a limit of 1024 with 1000 free gives 24. Above that, 64 is assumed.
    if (open < 0) open = limit.rlim_cur <= 4096 ? long(limit.rlim_cur) - free_file_descriptors() : 64;
    // Signed, as the result can fall below zero: a limit of 256 with 200 open and 100 reserved
    // gives -44, returned as 0. With 1024, 24 and 100 it is 900, cut to `most` if that is smaller.
    const long spare = long(limit.rlim_cur) - open - long(reserve);
    return spare <= 0 ? 0 : std::size_t(spare) < most ? std::size_t(spare) : most;
}

HeldDescriptor& HeldDescriptor::operator=(HeldDescriptor&& other) noexcept {
    // Moving an object to itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void HeldDescriptor::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing; the system may have given the
    // old number to another file by then.
    fd_ = -1;
}

}  // namespace tvr
