#include "platform/write_all.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/signals.h"

namespace tvr {

namespace {

constexpr int kWaitInterval = 100;  // milliseconds: a signal that the wait misses is seen this late

}  // namespace

// A pipe, a socket or a terminal may keep a write waiting for good (nobody reads, the
// output is stopped): there the wait is made in poll, which ends now and then to look
// for a signal that ends the run, and a pipe is given no more at once than it takes
// without waiting. A write that a signal cuts short gives up the same way: written
// again, it could wait for good. A file is written as it comes.
int write_all(int fd, const void* data, std::size_t size) {
    struct stat st;
    const bool may_wait = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode));
    const bool pipe = may_wait && S_ISFIFO(st.st_mode);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        std::size_t most = size;
        if (may_wait) {
            if (pending_signal() != 0) return EINTR;
            pollfd room{fd, POLLOUT, 0};
            const int ready = ::poll(&room, 1, kWaitInterval);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            if (pipe) most = std::min<std::size_t>(size, PIPE_BUF);
        }
        const ssize_t n = ::write(fd, at, most);
        if (n < 0 && errno == EINTR && pending_signal() == 0) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        at += n;
        size -= std::size_t(n);
        if (size > 0 && pending_signal() != 0) return EINTR;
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
