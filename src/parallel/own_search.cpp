#include "parallel/own_search.h"

namespace tvr {

bool OwnSearch::own_next() {
    if (!allowed_) return false;
    if (own_) return true;
    if (++passed_ < kLookEvery) return false;
    passed_ = 0;
    return true;
}

// The helpers take over only when the search stays dear, so that one chunk whose thread
// was put aside for a moment does not hand them the file; they hand it back when a look
// finds the search at half its read or less, so that a search near the line does not
// go back and forth.
void OwnSearch::own_done(Duration read, Duration work) {
    if (own_) {
        dear_ = work > read ? dear_ + 1 : 0;
        if (dear_ >= kDearInARow) {
            own_ = false;
            passed_ = 0;
        }
        return;
    }
    if (2 * work <= read) {
        own_ = true;
        dear_ = 0;
    }
}

}  // namespace tvr
