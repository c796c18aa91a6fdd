// --help and --version, the two questions a Unix user asks of any tool.
#include "driver/early_answer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvr {

std::string version_text() { return std::string("tvr ") + TVR_VERSION + "\n"; }

std::optional<std::string> early_answer(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--help") return help_text();
        if (arg == "--version") return version_text();
    }
    return std::nullopt;
}

// A short write is continued and an interrupted one retried; any other failure (a full
// disk, a closed descriptor) means the answer was not given.
int write_early_answer(const std::string& text, int out_fd, int error_fd) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(out_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string line =
                std::string("tvr: standard output: ") + std::strerror(n < 0 ? errno : EIO) + "\n";
            const ssize_t ignored = ::write(error_fd, line.data(), line.size());
            (void)ignored;
            return 1;
        }
        done += std::size_t(n);
    }
    return 0;
}

}  // namespace tvr
