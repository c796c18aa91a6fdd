/*
 * Feeds the size and byte count of one file's work to its progress line until a signal is pending.
 */
#include "pipeline/shown_watch.h"

#include "kit/kit.h"
#include "platform/signals.h"

namespace tvr {

void ShownWatch::opened() {
    if (show_) show_();
    progress_.size = work_.size.load(std::memory_order_relaxed);
}

bool ShownWatch::go_on(std::uint64_t bytes) {
    work_.bytes_read.store(bytes, std::memory_order_relaxed);
    // Tested after the store and before any drawing, so bytes_read is current even when the work
    // stops here.
    if (ending()) return false;
    progress_.done = bytes;
    screen_.reporter->file_progress(progress_);
    kit_tick(screen_.kit);
    return true;
}

bool ShownWatch::ending() const { return pending_signal() != 0; }

}  // namespace tvr
