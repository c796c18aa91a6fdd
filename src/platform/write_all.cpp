#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tvr {

int write_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        at += n;
        size -= std::size_t(n);
    }
    return 0;
}

}  // namespace tvr
