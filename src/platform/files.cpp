#include "platform/files.h"

#include "platform/in_place.h"
#include "platform/write_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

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

// The text of the symbolic link name in the directory dir_fd, or none.
std::optional<std::string> link_text(int dir_fd, const std::string& name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = readlinkat(dir_fd, name.c_str(), &text[0], text.size());
        if (n < 0) return std::nullopt;
        if (std::size_t(n) < text.size()) {
            text.resize(std::size_t(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

constexpr int kLookFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A chain of links followed as the system follows it, one name at a time, with a look
// at every directory that a name is looked up in.
struct ChainLook {
    FileId directory;
    bool or_below;
    int links = 0;        // followed so far: as many as the system follows before ELOOP
    bool enters = false;  // a name was looked up in the directory
};

// Whether the open directory fd is the directory looked for, or lies below it.
bool is_looked_for(const ChainLook& look, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    FileId here{st.st_dev, st.st_ino};
    if (here == look.directory) return true;
    if (!look.or_below) return false;
    int at = dup(fd);
    bool found = false;
    while (at >= 0 && !found) {
        const int up = openat(at, "..", kLookFlags);
        ::close(at);
        at = up;
        if (at < 0 || fstat(at, &st) != 0) break;
        const FileId parent{st.st_dev, st.st_ino};
        if (parent == here) break;  // the root is its own parent
        found = parent == look.directory;
        here = parent;
    }
    if (at >= 0) ::close(at);
    return found;
}

int enter_step(ChainLook& look, int dir, const std::string& name);

// Follows text from the directory from up to the directory that holds its last name,
// which it gives; -1 when the text leads nowhere or through the directory looked for.
int follow_to_holder(ChainLook& look, int from, const std::string& text, std::string& last) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t cut = text.find('/', at);
        if (cut == std::string::npos) cut = text.size();
        if (cut > at && text.compare(at, cut - at, ".") != 0) names.push_back(text.substr(at, cut - at));
        at = cut + 1;
    }
    int dir = !text.empty() && text[0] == '/' ? ::open("/", kLookFlags) : dup(from);
    last = names.empty() ? "." : names.back();
    for (std::size_t i = 0; dir >= 0; ++i) {
        // A name there that a copy could replace: anything but a directory of its own
        // on the way (a copy never replaces a directory), and the last name itself.
        const bool final = i + 1 >= names.size();
        const std::string& name = final ? last : names[i];
        struct stat st;
        if (name != "." && name != ".." && is_looked_for(look, dir) &&
            (final || fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))) {
            look.enters = true;
            break;
        }
        if (final) return dir;
        const int next = enter_step(look, dir, names[i]);
        ::close(dir);
        dir = next;
    }
    if (dir >= 0) ::close(dir);
    return -1;
}

// Enters the directory name in dir, through a link as the system would; -1 when that
// fails or the link passes through the directory looked for.
int enter_step(ChainLook& look, int dir, const std::string& name) {
    if (name == "..") return openat(dir, "..", kLookFlags);
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) return openat(dir, name.c_str(), kLookFlags | O_NOFOLLOW);
    const std::optional<std::string> text = link_text(dir, name);
    if (!text || ++look.links > 40) return -1;
    std::string last;
    const int holder = follow_to_holder(look, dir, *text, last);
    if (holder < 0) return -1;
    const int entered = last == "." ? dup(holder) : enter_step(look, holder, last);
    ::close(holder);
    return entered;
}

}  // namespace

bool link_chain_enters(int dir_fd, const std::string& name, const FileId& directory, bool or_below) {
    ChainLook look{directory, or_below};
    int dir = dup(dir_fd);
    std::string at = name;
    while (dir >= 0) {
        struct stat st;
        if (fstatat(dir, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
        const std::optional<std::string> text = link_text(dir, at);
        if (!text || text->empty() || ++look.links > 40) break;
        std::string last;
        const int holder = follow_to_holder(look, dir, *text, last);
        ::close(dir);
        dir = holder;
        at = last;
    }
    if (dir >= 0) ::close(dir);
    return look.enters;
}

bool link_may_be_followed(const struct stat& link, const struct stat& target, uid_t user) {
    return link.st_uid == user || link.st_uid == target.st_uid;
}


namespace {

bool is_small_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether the id has the form the system gives a boot: 8-4-4-4-12 small hex digits.
bool is_boot_id(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !is_small_hex(id[i])) return false;
    }
    return true;
}

// The boot id in a temporary name of the boot-stamped form, or none.
std::optional<std::string> temporary_boot_id(const char* name) {
    const std::size_t size = std::strlen(name);
    constexpr std::size_t kLength = 5 + 36 + 1 + 12 + 4;  // .tvr- BOOTID - XXXXXXXXXXXX .tmp
    if (size != kLength || std::strncmp(name, ".tvr-", 5) != 0 || name[41] != '-' ||
        std::strcmp(name + 54, ".tmp") != 0)
        return std::nullopt;
    for (std::size_t i = 42; i < 54; ++i)
        if (!is_small_hex(name[i])) return std::nullopt;
    std::string id(name + 5, 36);
    if (!is_boot_id(id)) return std::nullopt;
    return id;
}

// When this boot began, by the wall clock.
timespec boot_start() {
    timespec now{}, up{};
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_BOOTTIME, &up);
    timespec start{now.tv_sec - up.tv_sec, now.tv_nsec - up.tv_nsec};
    if (start.tv_nsec < 0) {
        start.tv_nsec += 1000000000L;
        --start.tv_sec;
    }
    return start;
}

}  // namespace

const std::string& this_boot_id() {
    static const std::string id = [] {
        std::string text(64, '\0');
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? ::read(fd, &text[0], text.size()) : -1;
        if (fd >= 0) ::close(fd);
        text.resize(n > 0 ? std::size_t(n) : 0);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return is_boot_id(text) ? text : std::string();
    }();
    return id;
}

void remove_stale_temporary(int dir_fd, const char* name) {
    if (name[0] != '.' || name[1] != 't') return;  // the usual case, at once
    const std::optional<std::string> boot = temporary_boot_id(name);
    if (!boot || this_boot_id().empty() || *boot == this_boot_id()) return;
    // A name of another host that shares the file system may be newer than this boot: it
    // may still be in use, and stays.
    static const timespec started = boot_start();
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    const bool before = st.st_mtim.tv_sec < started.tv_sec ||
                        (st.st_mtim.tv_sec == started.tv_sec && st.st_mtim.tv_nsec < started.tv_nsec);
    if (before) unlinkat(dir_fd, name, 0);
}

long free_file_descriptors() {
    struct rlimit limit;
    // Past some thousands there is room for whatever a run holds open.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 4096) return -1;
    const long most = long(limit.rlim_cur);
    long open = 0;
    for (long fd = 0; fd < most; ++fd)
        if (fcntl(int(fd), F_GETFD) != -1) ++open;
    return most - open;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

constexpr int kInputFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// O_NONBLOCK: a name that has become a FIFO since it was found must not hang the run;
// for an ordinary file it changes nothing.
bool InputFile::open(const std::string& path) {
    error_ = 0;
    fd_ = ::open(path.c_str(), kInputFlags);
    return take_opened();
}

bool InputFile::open_in(int dir_fd, const std::string& name) {
    error_ = 0;
    fd_ = openat(dir_fd, name.c_str(), kInputFlags | O_NOFOLLOW);
    if (fd_ < 0 && errno == ELOOP) {
        // A link: followed, then checked as the walk checks it, the name as it stands
        // now leading to the very file that was opened.
        fd_ = openat(dir_fd, name.c_str(), kInputFlags);
        struct stat target, link, now;
        if (fd_ >= 0 && !(fstat(fd_, &target) == 0 && fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(link.st_mode) && fstatat(dir_fd, name.c_str(), &now, 0) == 0 &&
                          now.st_dev == target.st_dev && now.st_ino == target.st_ino &&
                          link_may_be_followed(link, target, geteuid()))) {
            ::close(fd_);
            fd_ = -1;
            errno = ENOENT;  // left out, as the walk leaves such a link out
        }
    }
    return take_opened();
}

bool InputFile::open_here(int dir_fd, const std::string& name) {
    error_ = 0;
    fd_ = openat(dir_fd, name.c_str(), kInputFlags | O_NOFOLLOW);
    return take_opened();
}

bool InputFile::take_opened() {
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
    status_ = st;
    return true;
}

bool InputFile::unchanged_since_opened() const {
    struct stat now;
    return fstat(fd_, &now) == 0 && same_status(now, status_);
}

namespace {

// The system tells of a lease being broken with SIGIO, whose default would end the
// program: a lease is held for a moment only, and the open that broke it goes on.
void ignore_lease_breaks() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction now {};
        if (sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) signal(SIGIO, SIG_IGN);
    });
}

}  // namespace

// The system refuses a read lease (EAGAIN) while any program has the file open for
// writing; a lease is given back at once, so that no program that opens the file waits.
bool InputFile::open_for_writing_elsewhere() const {
#ifdef F_SETLEASE
    ignore_lease_breaks();
    if (fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd_, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
#else
    return false;
#endif
}

long long InputFile::read(std::uint8_t* into, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, into, n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error_ = errno;
        return got;
    }
}

long long InputFile::read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd_, into, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error_ = errno;
        return got;
    }
}

bool InputFile::seek(std::uint64_t offset) { return lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset); }

OutputDirectory::~OutputDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Whether closing a file open for writing on fd's file system can only succeed: so on
// the local file systems, whose writes report their errors themselves. A network file
// system writes the data back when the file is closed, and tells then what failed.
bool closes_surely(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool OutputDirectory::open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error_ = fd_ >= 0 ? 0 : errno;
    close_never_fails_ = fd_ >= 0 && closes_surely(fd_);
    return fd_ >= 0;
}

bool OutputDirectory::list_names(const std::function<bool(const char*)>& each) const {
    if (fd_ < 0) return false;
    const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (!each(e->d_name)) break;
    }
    closedir(d);
    return ok;
}

OutputFile::~OutputFile() { discard(); }

// Made with its final permission bits: the input's, less what the creation mask (or the
// directory's default ACL) takes away, as cp makes a new file.
bool OutputFile::make(const OutputDirectory& dir, const std::string& name, mode_t mode, NameHint hint,
                      bool unnamed) {
    discard();
    dir_fd_ = dir.fd();
    target_fd_ = dir_fd_;
    leaf_ = name;
    mode_ = mode & 01777;
    synced_ = false;
    holes_ = false;
    zeros_ = 0;
    error_ = dir.error();
    if (!dir.is_open()) {
        errno = error_;
        return false;
    }
    // Whether the copy will replace a file, so that it must be on the disk before it
    // takes the name; give_name finds out again, in order.
    struct stat st;
    name_taken_ = hint == Unknown ? fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 : hint == Taken;
    if (!open_new(unnamed)) return false;
    // Made in the output directory and named below it, a copy lies on its file system.
    close_quiet_ = unnamed_ && dir.close_never_fails();
    return true;
}

bool OutputFile::open_new(bool unnamed) {
    close_quiet_ = false;
#ifdef O_TMPFILE
    if (unnamed) fd_ = openat(dir_fd_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode_);
    if (fd_ >= 0) {
        unnamed_ = true;
        return true;
    }
#endif
    const bool made = make_temporary_name([&](const char* temp) {
        fd_ = openat(dir_fd_, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
        return fd_ >= 0;
    });
    if (!made) error_ = errno;
    return made;
}

void OutputFile::place(int dir_fd, const std::string& leaf) {
    target_fd_ = dir_fd;
    leaf_ = leaf;
}

bool OutputFile::make_beside(int dir_fd, bool unnamed) {
    discard();
    dir_fd_ = target_fd_ = dir_fd;
    leaf_.clear();
    mode_ = 0600;
    synced_ = false;
    holes_ = false;
    zeros_ = 0;
    name_taken_ = true;  // it replaces a file: on the disk before it takes the name
    error_ = 0;
    return open_new(unnamed);
}

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The names of the extended attributes of fd, each ended by a zero byte; false on an
// error. A file system without them gives none.
bool attribute_names(int fd, std::vector<char>& names) {
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0 && errno == ENOTSUP) {
            names.clear();
            return true;
        }
        if (size < 0) return false;
        names.resize(std::size_t(size) + 1);
        const ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE) return false;  // grown meanwhile: asked again
    }
}

// The value of fd's attribute name: 0, ENODATA when it has none, or the system's error.
int attribute_value(int fd, const char* name, std::string& value) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? ENODATA : errno;
        value.resize(std::size_t(size) + 1);
        const ssize_t got = fgetxattr(fd, name, &value[0], value.size());
        if (got >= 0) {
            value.resize(std::size_t(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

// Whether the system refused to set an attribute for want of a right (or of support):
// what the new content holds then is looked at, not taken as an error.
bool refused_attribute(int error) { return error == EPERM || error == EACCES || error == ENOTSUP; }

}  // namespace

// In an order that never lets anyone open the new content who could not open the input:
// it was made for its maker alone (0600, an inherited ACL masked to nothing). The owner
// first (a change of owner takes the set-user and set-group bits and a file capability
// away); then the ACL the directory's default gave it goes where the input has none, the
// input's attributes (its ACL among them) are set, and last its permission bits. The
// system may refuse an attribute (a file capability needs a privilege) or drop a bit
// without a word (set-group-ID, the owner not in the group): the new content is looked
// at again, and what it does not hold as the input does is refused.
OutputFile::Kept OutputFile::keep_attributes(int from_fd, const struct stat& from) {
    const auto failed = [this](int error) { return error_ = error, NotKept; };
    struct stat now;
    if (fstat(fd_, &now) != 0) return failed(errno);
    if ((now.st_uid != from.st_uid || now.st_gid != from.st_gid) && fchown(fd_, from.st_uid, from.st_gid) != 0)
        return error_ = errno, errno == EPERM ? OwnerNotKept : NotKept;
    std::vector<char> names;
    if (!attribute_names(from_fd, names)) return failed(errno);
    std::vector<std::pair<const char*, std::string>> kept;  // the input's attributes, as read
    bool has_acl = false;
    for (const char* name = names.data(); name < names.data() + names.size(); name += std::strlen(name) + 1) {
        std::string value;
        const int error = attribute_value(from_fd, name, value);
        if (error == ENODATA) continue;  // gone meanwhile
        if (error != 0) return failed(error);
        has_acl = has_acl || std::strcmp(name, kAccessAcl) == 0;
        kept.emplace_back(name, std::move(value));
    }
    if (!has_acl && fremovexattr(fd_, kAccessAcl) != 0 && errno != ENODATA && !refused_attribute(errno))
        return failed(errno);
    for (const auto& [name, value] : kept)
        if (fsetxattr(fd_, name, value.data(), value.size(), 0) != 0 && !refused_attribute(errno))
            return failed(errno);
    if (fchmod(fd_, from.st_mode & 07777) != 0) return failed(errno);

    // Looked at again: what the system refused or dropped.
    if (fstat(fd_, &now) != 0) return failed(errno);
    if (now.st_uid != from.st_uid || now.st_gid != from.st_gid) return OwnerNotKept;
    if ((now.st_mode & 07777) != (from.st_mode & 07777)) return AttributesNotKept;
    std::string value;
    for (const auto& [name, wanted] : kept) {
        const int error = attribute_value(fd_, name, value);
        if (error != 0 && error != ENODATA) return failed(error);
        if (error == ENODATA || value != wanted) return AttributesNotKept;
    }
    if (!has_acl) {
        const int error = attribute_value(fd_, kAccessAcl, value);
        if (error == 0) return AttributesNotKept;
        if (error != ENODATA) return failed(error);
    }
    return AllKept;
}

void OutputFile::start_writeback() {
    if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::string OutputFile::stage(int& fd) {
    fd = -1;
    if (fd_ < 0) return {};
    if (unnamed_ && !make_temporary_name([&](const char* temp) { return link_unnamed(dir_fd_, temp); })) {
        error_ = errno;
        discard();
        return {};
    }
    unnamed_ = false;
    fd = fd_;
    fd_ = -1;
    std::string temp;
    temp.swap(temp_);
    return temp;
}

OutputFile::Created OutputFile::check_name(const FileId& input) {
    // An unnamed copy takes a free name with a link, which fails if the name has been
    // taken since; a renamed one would replace it unseen, so its name is looked at.
    if (unnamed_ && !name_taken_) return Ready;
    // The name as it stands, links not followed: a link is replaced by the copy.
    struct stat st;
    name_taken_ = fstatat(target_fd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (name_taken_) {
        if (st.st_dev == input.dev && st.st_ino == input.ino) return IsInput;
        // A directory of that name is not replaced. Any file is, whatever its own
        // permission bits: the rename needs only the directory's.
        if (S_ISDIR(st.st_mode)) return error_ = EISDIR, Failed;
    }
    return Ready;
}

// Tries fresh hidden names until make succeeds with one; it fails for good on any error
// but a name already taken.
bool OutputFile::make_temporary_name(const std::function<bool(const char*)>& make) {
    temp_ = try_temporary_names(make);
    return !temp_.empty();
}

std::string try_temporary_names(const std::function<bool(const char*)>& make) {
    static const unsigned long long pid = unsigned(getpid());
    static std::atomic<unsigned long long> counter{0};
    unsigned long long x = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           (pid << 32) ^ ++counter;
    const std::string& boot = this_boot_id();
    for (int attempt = 0; attempt < 100; ++attempt) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        char temp[80];
        if (boot.empty())
            std::snprintf(temp, sizeof temp, ".tvr-%012llx.tmp", x & 0xFFFFFFFFFFFFull);
        else
            std::snprintf(temp, sizeof temp, ".tvr-%s-%012llx.tmp", boot.c_str(), x & 0xFFFFFFFFFFFFull);
        if (make(temp)) return temp;
        if (errno != EEXIST) return {};
    }
    return {};
}

// Gives the unnamed file a name in the directory dir.
bool OutputFile::link_unnamed(int dir, const char* name) const {
    // Without the privilege AT_EMPTY_PATH needs, the file is reached through /proc;
    // once refused, always.
    static std::atomic<bool> empty_path_refused{false};
    if (!empty_path_refused.load(std::memory_order_relaxed)) {
        if (linkat(fd_, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        empty_path_refused.store(true, std::memory_order_relaxed);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    return linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t n) {
    if (holes_) return write_keeping_holes(&bytes, &n, 1);
    if (const int error = write_all(fd_, bytes, n)) return error_ = error, false;
    return true;
}

bool OutputFile::write_runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count) {
    return holes_ ? write_keeping_holes(data, sizes, count) : write_out(data, sizes, count);
}

bool OutputFile::write_out(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count) {
    if (const int error = write_runs_all(fd_, data, sizes, count)) return error_ = error, false;
    return true;
}

namespace {

// The longest run of zeros written rather than skipped, and what they are written from.
constexpr std::size_t kLongestHoleBlock = 64 << 10;
const std::uint8_t kZeros[kLongestHoleBlock] = {};

// Whether the n bytes at p are all zero.
bool all_zero(const std::uint8_t* p, std::size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// The first byte from p on that is not zero, or end.
const std::uint8_t* skip_zeros(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::size_t kStep = 4096;
    while (std::size_t(end - p) >= kStep && all_zero(p, kStep)) p += kStep;
    while (p < end && *p == 0) ++p;
    return p;
}

// Where the bytes to write from p end: at the first run of zeros at least `block` long,
// or at the zeros that end the bytes, whatever their length (the run may go on in the
// next bytes written); end when neither. Any run that long holds a whole window of half
// a block counted from p, so the windows are looked at, and mostly only their first bytes.
const std::uint8_t* data_end(const std::uint8_t* p, const std::uint8_t* end, std::size_t block) {
    const std::size_t window = block / 2;
    const std::uint8_t* from = p;  // no run of zeros long enough starts before it
    const std::uint8_t* w = p;
    while (std::size_t(end - w) >= window) {
        if (!all_zero(w, window)) {
            w += window;
            continue;
        }
        const std::uint8_t* start = w;
        while (start > from && start[-1] == 0) --start;
        const std::uint8_t* const stop = skip_zeros(w + window, end);
        if (stop == end || std::size_t(stop - start) >= block) return start;
        from = w = stop;  // a run too short: written with the bytes around it
    }
    const std::uint8_t* start = end;
    while (start > from && start[-1] == 0) --start;
    return start;
}

}  // namespace

// Runs of bytes gathered for one write_out.
struct OutputFile::HeldWrites {
    static constexpr std::size_t kMost = 64;
    const std::uint8_t* data[kMost];
    std::size_t sizes[kMost];
    std::size_t n = 0;
};

void OutputFile::keep_holes() {
    holes_ = true;
    zeros_ = 0;
    struct stat st;
    const std::size_t block = fstat(fd_, &st) == 0 && st.st_blksize > 0 ? std::size_t(st.st_blksize) : 4096;
    hole_block_ = std::clamp<std::size_t>(block, 512, kLongestHoleBlock);
}

bool OutputFile::hold_write(HeldWrites& out, const std::uint8_t* data, std::size_t size) {
    if (out.n == HeldWrites::kMost && !write_held(out)) return false;
    out.data[out.n] = data;
    out.sizes[out.n++] = size;
    return true;
}

bool OutputFile::write_held(HeldWrites& out) {
    const std::size_t n = out.n;
    out.n = 0;
    return n == 0 || write_out(out.data, out.sizes, n);
}

// The bytes between the runs of zeros go out as they come, gathered; a run is held back
// until its end is seen, which may be in a later call.
bool OutputFile::write_keeping_holes(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count) {
    HeldWrites out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = data[i];
        const std::uint8_t* const end = p + sizes[i];
        while (p < end) {
            if (zeros_ == 0) {
                const std::uint8_t* const zeros = data_end(p, end, hole_block_);
                if (zeros > p && !hold_write(out, p, std::size_t(zeros - p))) return false;
                p = zeros;
                if (p == end) break;
            }
            const std::uint8_t* const after = skip_zeros(p, end);
            zeros_ += std::uint64_t(after - p);
            p = after;
            if (p < end && !end_zero_run(out)) return false;
        }
    }
    return write_held(out);
}

bool OutputFile::end_zero_run(HeldWrites& out) {
    const std::uint64_t zeros = zeros_;
    zeros_ = 0;
    if (zeros < hole_block_) return hold_write(out, kZeros, std::size_t(zeros));
    if (!write_held(out)) return false;
    if (lseek(fd_, off_t(zeros), SEEK_CUR) < 0) return error_ = errno, false;
    return true;
}

// A hole at the end has no bytes written after it: the size is set instead.
bool OutputFile::end_writes() {
    if (!holes_ || zeros_ == 0) return true;
    const off_t end = lseek(fd_, off_t(zeros_), SEEK_CUR);
    zeros_ = 0;
    if (end < 0 || ftruncate(fd_, end) != 0) return error_ = errno, false;
    return true;
}

bool OutputFile::sync() {
    if (fd_ < 0) return false;
    if (fdatasync(fd_) != 0) return error_ = errno, false;
    synced_ = true;
    return true;
}

int OutputDirectory::sync_file_system() const {
    if (fd_ < 0) return EBADF;
    return syncfs(fd_) == 0 ? 0 : errno;
}

OutputFile::Naming OutputFile::give_name(const FileId& input) {
    if (fd_ < 0) return NotNamed;
    // Ends the copy with the result, keeping errno for the caller.
    const auto fail = [this](Naming result) {
        const int error = errno;
        if (result == NotNamed) error_ = error;
        discard();
        errno = error;
        return result;
    };
    if (unnamed_ && !name_taken_) {
        if (link_unnamed(target_fd_, leaf_.c_str())) {
            if (close_quiet_) return Named;  // closed when the copy is dropped
            if (::close(fd_) == 0) {
                fd_ = -1;
                return Named;
            }
            const int error = errno;
            fd_ = -1;
            unlinkat(target_fd_, leaf_.c_str(), 0);
            errno = error;
            return NotNamed;
        }
        if (errno != EEXIST) return fail(NotNamed);
        // Taken since the copy was made: checked like any taken name.
        name_taken_ = true;
        switch (check_name(input)) {
        case Ready:
            break;
        case IsInput:
            return fail(NameIsInput);
        case Failed:
            return fail(NameRefused);
        }
    }
    if (name_taken_ && !synced_ && !sync()) return fail(NotNamed);
    if (unnamed_ && !make_temporary_name([&](const char* temp) { return link_unnamed(dir_fd_, temp); }))
        return fail(NotNamed);
    int closed = 0;
    if (!close_quiet_) {  // else closed when the copy is dropped
        closed = ::close(fd_);
        fd_ = -1;
    }
    if (closed != 0 || renameat(dir_fd_, temp_.c_str(), target_fd_, leaf_.c_str()) != 0) return fail(NotNamed);
    temp_.clear();
    return Named;
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlinkat(dir_fd_, temp_.c_str(), 0);
    temp_.clear();
    unnamed_ = false;
}

}  // namespace tvr
