#include <clocale>
#include <string>
#include <vector>

#include "driver/run.h"
#include "kit/terminal.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    tvr::install_signal_handlers();
    auto backend = tvr::open_terminal();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = tvr::run_program(args, *backend);
    backend.reset();
    return status;
}
