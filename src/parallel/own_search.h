// Which thread searches each chunk of a large file. Where the copy is written on a
// thread of its own, the file's own thread keeps up with that one write while reading
// a chunk and searching it cost it less than writing it: a file whose matches are
// sparse is then read, searched and assembled there, as one thread would, and the
// helpers are not woken for it. Writing a byte costs the system a good deal more than
// reading it, so a search that takes no longer than the read it follows keeps up;
// one that takes longer, chunk after chunk, goes to the helpers from the next chunk on.
// Every so often one chunk is searched here again, to see whether the matches thinned
// out: the helpers then hand the file back.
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
    bool own_next();
    // A chunk searched here is done: what reading it took, and what searching it,
    // keeping its matches and assembling its output took.
    void own_done(Duration read, Duration work);

    // Chunks searched here in a row, each dearer than its read, that hand the file to
    // the helpers.
    static constexpr unsigned kDearInARow = 2;
    // While the helpers have it, one chunk in this many is searched here.
    static constexpr unsigned kLookEvery = 16;

private:
    bool own_;      // the file's own thread searches the chunks
    bool allowed_;  // it may search any
    unsigned dear_ = 0;          // chunks searched here in a row that cost more than their read
    std::uint64_t passed_ = 0;  // chunks handed to the helpers since the last look
};

}  // namespace tvr
