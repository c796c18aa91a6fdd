// Whole runs of the program in this process, against the in-memory backend.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/run.h"
#include "kit/memory_backend.h"

namespace tvr::test {

struct RunOutcome {
    int status = -1;
    std::unique_ptr<MemoryBackend> backend;

    // The screen at the last key wait (a message box, usually), or at the end when the
    // run never waited.
    const CellGrid& last_screen() const;
    // A row segment as UTF-8 glyphs.
    std::string text(int row, int left, int right) const;
    // The interior of the work window (rows 8-18, columns 2-78), rows ending in '\n'
    // with their trailing blanks cut.
    std::string work_text() const;
    // The message box's row (22, columns 6-74) with trailing blanks cut.
    std::string box_text() const;
};

using BackendSetup = std::function<void(MemoryBackend&)>;

// The threads a run in memory uses when its hooks leave it open: TVR_TEST_THREADS, which
// ctest sets to run every case with 1, 2 and 8 threads; 0 (as many as the processors)
// without it.
unsigned test_thread_count();

RunOutcome run_in_memory(const std::vector<std::string>& args, const BackendSetup& setup = {},
                         const RunHooks& hooks = {});
// The same run in line mode: standard input holds the given lines.
RunOutcome run_line_mode(const std::vector<std::string>& args, const std::vector<std::string>& input = {},
                         const RunHooks& hooks = {});

// Rows of text joined with '\n', trailing blanks of every row cut.
std::string trimmed_rows(const std::string& text);

}  // namespace tvr::test
