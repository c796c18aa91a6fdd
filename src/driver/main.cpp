#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "driver/early_answer.h"
#include "driver/file_lists.h"
#include "driver/run.h"
#include "kit/terminal.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --help and --version are answered before any screen or signal handling is set up.
    if (const auto answer = tvr::early_answer(args)) return tvr::write_early_answer(*answer, STDOUT_FILENO, STDERR_FILENO);
    std::setlocale(LC_CTYPE, "");
    tvr::install_signal_handlers();
    // A diff is for standard output alone: it never takes the screen. Nor does a run whose
    // list of files is standard input, where the screen would read its keys.
    const bool line_only = tvr::early_output(args) == tvr::RunOutput::Diff || tvr::list_reads_standard_input(args);
    auto backend = tvr::open_terminal(line_only);
    const int status = tvr::run_program(args, *backend);
    backend.reset();
    return status;
}
