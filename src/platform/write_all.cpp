#include "platform/write_all.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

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

int write_runs_all(int fd, const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count) {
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
        ssize_t put = ::writev(fd, v, n);
        if (put < 0 && errno == EINTR) {
            if (pending_signal() != 0) return EINTR;
            continue;
        }
        if (put < 0) return errno;
        if (put == 0) return EIO;
        // Step over what went out; a short write goes on from inside a run.
        while (next < count && std::size_t(put) >= sizes[next] - skip) {
            put -= ssize_t(sizes[next] - skip);
            skip = 0;
            ++next;
        }
        skip += std::size_t(put);
    }
    return 0;
}

}  // namespace tvr
