#include "parallel/own_search.h"

namespace tvr {

// The helpers take over only when the search stays dear, so that one chunk whose thread
// was put aside for a moment does not hand them the file; they hand it back only when
// the search costs half its read or less, so that a search near the line does not go
// back and forth.
void OwnSearch::own_done(Duration read, Duration work) {
    if (!own_) return;
    in_a_row_ = work > read ? in_a_row_ + 1 : 0;
    if (in_a_row_ < kInARow) return;
    own_ = false;
    in_a_row_ = 0;
}

void OwnSearch::helped_done(Duration read, Duration work) {
    if (own_ || !allowed_) return;
    in_a_row_ = 2 * work <= read ? in_a_row_ + 1 : 0;
    if (in_a_row_ < kInARow) return;
    own_ = true;
    in_a_row_ = 0;
}

}  // namespace tvr
