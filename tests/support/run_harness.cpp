/*
 * Runs the whole program inside the test process on a MemoryBackend and reads its screens back as
 * text. run_in_memory prepares the backend, clears any pending signal and settles the thread count
 * before it calls run_program. The outcome owns the backend, so its screens can still be read
 * after the run.
 */
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/signals.h"

namespace tvr::test {

// The reference points into the backend and lasts no longer than the outcome does.
const CellGrid& RunOutcome::last_screen() const {
    return backend->wait_screens.empty() ? backend->end_screen : backend->wait_screens.back();
}

std::string RunOutcome::text(int row, int left, int right) const {
    return grid_text(last_screen(), row, left, row, right);
}

std::string trimmed_rows(const std::string& text) {
    std::string out, line;
    auto flush = [&] {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        line.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            flush();
            out += '\n';
        } else {
            line += c;
        }
    }
    // The last row may have no newline after it, so it is cut and added here: "ab  \n c " becomes
    // "ab\n c".
    flush();
    return out;
}

std::string RunOutcome::work_text() const { return trimmed_rows(grid_text(last_screen(), 8, 2, 18, 78)) + "\n"; }

std::string RunOutcome::box_text() const { return trimmed_rows(grid_text(last_screen(), 22, 6, 22, 74)); }

unsigned test_thread_count() {
    const char* n = std::getenv("TVR_TEST_THREADS");
    // A value that is no number reads as 0, the same as when the variable is not set.
    return n ? unsigned(std::strtoul(n, nullptr, 10)) : 0;
}

RunOutcome run_in_memory(const std::vector<std::string>& args, const BackendSetup& setup, const RunHooks& hooks) {
    // The failure is recorded but does not stop the function, so the run still takes place.
    if (std::getenv("TVR_TEST_ONCE"))
        ADD_FAILURE() << "this suite starts whole runs: mark it with TVR_RUN_SUITE (support/test_labels.h), so that it runs "
                         "on 1, 2 and 8 threads";
    RunOutcome outcome;
    outcome.backend = std::make_unique<MemoryBackend>();
    if (setup) setup(*outcome.backend);
    clear_pending_signal();
    RunHooks with_threads = hooks;
    // A thread count given in the hooks wins over the environment's.
    if (with_threads.threads == 0) with_threads.threads = test_thread_count();
    outcome.status = run_program(args, *outcome.backend, with_threads);
    return outcome;
}

RunOutcome run_line_mode(const std::vector<std::string>& args, const std::vector<std::string>& input,
                         const RunHooks& hooks) {
    // The setup is called before run_program starts, while input is still alive, so capturing it
    // by reference is enough.
    return run_in_memory(
        args,
        [&](MemoryBackend& b) {
            b.line = true;
            b.lines.assign(input.begin(), input.end());
        },
        hooks);
}

}  // namespace tvr::test
