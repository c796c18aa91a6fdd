// split_file_list on any line the file-list prompt can return: at most 55 bytes, no
// zero byte. The table must hold exactly the line's runs of non-blanks, in order (one
// empty entry for a line of blanks only), and a line of 20 or more runs must end the
// run in the error box instead.
//
// Input: the line itself; zero bytes are dropped and the rest is cut at 55 bytes, as
// the prompt does with what is typed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/file_specs.h"
#include "cli/run.h"
#include "fuzz_data.h"
#include "kit/memory_backend.h"
#include "screen/prompt.h"
#include "screen/screen.h"

using namespace tvr;

namespace {

const std::string kTooMany = "To many path/file specs specified (should be less than 20)....";

// The runs of non-blank bytes, found without the code under test.
std::vector<std::string> runs_of(const std::string& line) {
    std::vector<std::string> runs;
    std::string run;
    for (char c : line) {
        if (c != ' ') {
            run += c;
        } else if (!run.empty()) {
            runs.push_back(run);
            run.clear();
        }
    }
    if (!run.empty()) runs.push_back(run);
    return runs;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line;
    for (std::size_t i = 0; i < size && line.size() < kAnswerLimit; ++i)
        if (data[i] != 0) line += char(data[i]);
    const std::vector<std::string> runs = runs_of(line);

    // A run as the program has it at the file-list prompt: screen started in line mode,
    // title and work windows open, no specification from the command line. Setting it
    // up costs far more than the split, so one run serves every input that does not end
    // it; splitting changes nothing in it but the table, emptied again below.
    static std::unique_ptr<MemoryBackend> backend_kept;
    static std::unique_ptr<Run> run_kept;
    if (!run_kept) {
        backend_kept = std::make_unique<MemoryBackend>();
        backend_kept->line = true;
        run_kept = std::make_unique<Run>();
        run_kept->screen.settings = &run_kept->settings;
        try {
            start_screen(run_kept->screen, *backend_kept);
            open_title_window(run_kept->screen);
            open_work_window(run_kept->screen);
        } catch (const RunEnded&) {
            fuzz::fail("the screen could not be set up", __FILE__, __LINE__);
        }
    }
    MemoryBackend& backend = *backend_kept;
    Run& run = *run_kept;
    FUZZ_CHECK(run.specs.entries.empty() && backend.error.empty());

    bool ended = false;
    int status = -1;
    const CellGrid user_screen = CellGrid(25, 80);
    run.typed_file_list = line;
    try {
        split_file_list(run);
    } catch (const RunEnded& end) {
        ended = true;
        status = end.status;
    }
    // An ended run is not used again.
    const std::unique_ptr<Run> run_done = ended ? std::move(run_kept) : nullptr;
    const std::unique_ptr<MemoryBackend> backend_done = ended ? std::move(backend_kept) : nullptr;

    if (runs.size() >= 20) {
        // Too many: the error box, its message on standard error, the screen given back.
        FUZZ_CHECK(ended);
        FUZZ_CHECK(status == kStatusFailed);
        FUZZ_CHECK(backend.error == "[Error Message] " + kTooMany + "\n");
        FUZZ_CHECK(trimmed(grid_bytes(backend.end_screen, 22, 6, 74)) == kTooMany);
        FUZZ_CHECK(grid_bytes(backend.end_screen, 21, 6, 74).find("[Error Message]") != std::string::npos);
        FUZZ_CHECK(backend.restored_screen == user_screen);
        FUZZ_CHECK(backend.left);
        return 0;
    }

    FUZZ_CHECK(!ended);
    FUZZ_CHECK(backend.error.empty());
    const std::vector<std::string>& entries = run.specs.entries;
    FUZZ_CHECK(entries.size() <= 19);
    if (runs.empty()) {
        FUZZ_CHECK(entries.size() == 1 && entries[0].empty());
    } else {
        for (const std::string& e : entries) FUZZ_CHECK(!e.empty() && e.find(' ') == std::string::npos);
        FUZZ_CHECK(entries == runs);
    }
    run.specs.entries.clear();
    return 0;
}
