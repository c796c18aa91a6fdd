#include "kit/memory_backend.h"

namespace tvr {

void MemoryBackend::type(const std::string& text) {
    for (unsigned char b : text) press(b == '\r' ? 0x1C0D : b == 0x1B ? 0x011B : b == 8 ? 0x0E08 : b);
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
        return {InputEvent::Key, 0x011B};
    }
    ++keys_read;
    InputEvent e = keys.front();
    keys.pop_front();
    return e;
}

bool MemoryBackend::read_line(std::string& text, const WaitPoll& poll) {
    poll();
    ++line_reads;
    if (lines.empty()) return false;
    text = lines.front();
    lines.pop_front();
    return true;
}

}  // namespace tvr
