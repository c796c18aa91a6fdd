#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "cli/plan.h"
#include "cli/run.h"
#include "kit/terminal.h"
#include "platform/descriptor_table.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    const tvr::RunPlan plan = tvr::plan_run(std::vector<std::string>(argv + 1, argv + argc));
    // --help and --version are answered before any screen or signal handling is set up.
    if (plan.early_answer) return tvr::write_early_answer(*plan.early_answer, STDOUT_FILENO, STDERR_FILENO);
    // Before any thread starts: the table of open files grows cheaply only now.
    tvr::reserve_descriptor_table(tvr::kReservedDescriptors);
    std::setlocale(LC_CTYPE, "");
    tvr::install_signal_handlers();
    auto backend = tvr::open_terminal(plan.line_only());
    const int status = tvr::run_program(plan, *backend);
    backend.reset();
    return status;
}
