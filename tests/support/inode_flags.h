// Inode flags (immutable, append-only) set and cleared on test fixtures, as chattr does.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace tvr::test {

// Sets or clears a file's or directory's inode flags; false where the file system or the
// user may not.
inline bool change_flags(const std::string& path, int flags, bool set) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int now = 0;
    const bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
                      (now = set ? now | flags : now & ~flags, ioctl(fd, FS_IOC_SETFLAGS, &now) == 0);
    if (fd >= 0) close(fd);
    return done;
}

}  // namespace tvr::test
