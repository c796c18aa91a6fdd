/*
 * Answers key and line reads from scripted queues; a forced present stores the grid's address, and
 * each later key wait copies the grid through it, so that grid must outlive those waits.
 */
#include "kit/memory_backend.h"

#include "kit/kit.h"

#include <cerrno>

namespace tvr {

void MemoryBackend::type(const std::string& text) {
    for (unsigned char b : text) press(b == '\r' ? kKeyEnter : b == 0x1B ? kKeyEsc : b == 8 ? kKeyBackspace : b);
}

void MemoryBackend::present(const CellGrid& grid, int, int, bool force) {
    if (keep_frames && (frames.empty() || frames.back() != grid)) frames.push_back(grid);
    if (force) shown_ = &grid;
}

InputEvent MemoryBackend::read_input(const WaitPoll& poll) {
    poll();
    if (shown_) wait_screens.push_back(*shown_);
    if (keys.empty()) {
        ++keys_missing;
        return {InputEvent::Key, kKeyEsc};
    }
    ++keys_read;
    InputEvent e = keys.front();
    keys.pop_front();
    return e;
}

int MemoryBackend::flush_output() {
    // Strictly more than the limit fails: with a limit of 10, the eleventh byte brings ENOSPC,
    // though output still keeps it.
    return fail_output_after >= 0 && (long long)output.size() > fail_output_after ? ENOSPC : 0;
}

// Each scripted line stands for one that ended in a line feed.
LineRead MemoryBackend::read_line(std::string& text, std::size_t limit, const WaitPoll& poll) {
    poll();
    ++line_reads;
    if (lines.empty()) return {input_error ? LineRead::Failed : LineRead::End, input_error};
    text = lines.front();
    lines.pop_front();
    // Dropped before the length test, so with a limit of 3 "abc\r" still fits.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > limit) return {LineRead::TooLong};
    return {};
}

}  // namespace tvr
