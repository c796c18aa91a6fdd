#include "platform/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/signals.h"
#include "platform/write_all.h"

namespace tvr {

namespace {

constexpr int kWaitInterval = 100;  // milliseconds: a signal that the wait misses is seen this late

}  // namespace

long long read_as_it_comes(int fd, std::uint8_t* into, std::size_t n, int& error) {
    for (;;) {
        if (pending_signal() != 0) return kWaitEndedBySignal;
        // A pipe may keep the read waiting: the wait ends now and then to look for a signal.
        pollfd ready{fd, POLLIN, 0};
        const int waited = ::poll(&ready, 1, kWaitInterval);
        if (waited == 0 || (waited < 0 && errno == EINTR)) continue;
        const ssize_t got = ::read(fd, into, n);
        if (got >= 0) return got;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        error = errno;
        return -1;
    }
}

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

int SpillFile::open() {
    const char* dir = std::getenv("TMPDIR");
    const std::string where = dir && *dir ? dir : "/tmp";
    fd_ = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return 0;
    // Where the file system has no unnamed files: a name, taken away at once.
    std::string name = where + "/.tvr-spill-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return errno;
    ::unlink(name.c_str());
    return 0;
}

int SpillFile::append(const std::uint8_t* bytes, std::size_t n) {
    if (::lseek(fd_, 0, SEEK_END) < 0) return errno;
    return write_all(fd_, bytes, n);
}

long long SpillFile::read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset, int& error) const {
    for (;;) {
        const ssize_t got = ::pread(fd_, into, n, off_t(offset));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

int SpillFile::clear() { return ::ftruncate(fd_, 0) == 0 ? 0 : errno; }

}  // namespace tvr
