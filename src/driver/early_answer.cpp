// --help and --version, the two questions a Unix user asks of any tool.
#include "driver/early_answer.h"

#include <cstring>

#include "platform/write_all.h"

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

// Any failure to write (a full disk, a closed descriptor) means the answer was not given.
int write_early_answer(const std::string& text, int out_fd, int error_fd) {
    const int error = write_all(out_fd, text);
    if (error == 0) return 0;
    write_all(error_fd, std::string("tvr: standard output: ") + std::strerror(error) + "\n");
    return 1;
}

}  // namespace tvr
