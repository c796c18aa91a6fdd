// Which thread searches each chunk of a large file. Where the copy is written on a
// thread of its own, the file's own thread keeps up with that one write while reading
// a chunk and searching it cost it less than writing it: a file whose matches are
// sparse is then read, searched and assembled there, as one thread would, and the
// helpers are not woken for it. Writing a byte costs the system a good deal more than
// reading it, so a search that takes no longer than the read it follows keeps up;
// one that takes longer, chunk after chunk, goes to the helpers from the next chunk on.
// The helpers time their chunks too: where the matches thin out and their search comes
// to cost half its read or less, chunk after chunk, they hand the file back.
#pragma once

#include <chrono>
#include <cstdint>

namespace tvr {

class OwnSearch {
public:
    using Duration = std::chrono::steady_clock::duration;

    // first: whether the first chunks are searched here, or all go to the helpers.
    explicit OwnSearch(bool first) : own_(first), allowed_(first) {}

    // Whether the next chunk handed out is searched on the file's own thread.
    bool own_next() const { return own_; }
    // A chunk searched here is done: what reading it took, and what searching it,
    // keeping its matches and assembling its output took.
    void own_done(Duration read, Duration work);
    // A chunk a helper searched is done with: what reading it took, and what searching
    // it, keeping its matches and assembling its output took.
    void helped_done(Duration read, Duration work);

    // Chunks in a row, dearer than their read here, or at most half their read on the
    // helpers, that hand the file over.
    static constexpr unsigned kInARow = 2;

private:
    bool own_;      // the file's own thread searches the chunks
    bool allowed_;  // it may search any
    unsigned in_a_row_ = 0;  // chunks in a row that spoke for the other side
};

}  // namespace tvr
