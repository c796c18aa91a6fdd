// A large file's search and the assembly of its output split over helper threads, in
// chunks: the thread that reads the input, keeps the matches in the input's order,
// tells the observer of them and hands the output to the sink is the caller's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/rewriter.h"
#include "engine/streams.h"

namespace tvr {

constexpr std::size_t kChunkSize = 128 << 10;

struct ChunkedSettings {
    std::size_t chunk = kChunkSize;  // at least the pattern's chunk_overlap is used
    unsigned helpers = 2;            // threads that search and assemble
    // Runs at least this long are written from where they lie in the input. By default
    // every run is copied into the chunk's output: the helpers copy side by side, and
    // the one thread that writes then writes one piece for each chunk.
    std::size_t direct = std::size_t(1) << 30;
    // Where the sink writes on a thread of its own: the file's own thread searches the
    // chunks itself while that keeps up with the write (see OwnSearch), and its chunks'
    // long runs are written from where they lie.
    bool own_search = false;
    // For tests: whether the file's own thread searches chunk number i (from 0), in
    // place of the choice above.
    std::function<bool(std::uint64_t i)> own_chunk;
};

// What rewrite_stream gives, the same output, the same replacements told to the
// observer in the same order, and the same status; the chooser, when given, is asked of
// each match on the calling thread, in order. Memory stays bounded: a few chunks for
// each helper, and their output, which is not made for a sink that drops it.
RewriteResult rewrite_in_chunks(const Pattern& pattern, ByteSource& in, ByteSink& out, ReplacementObserver& observer,
                                const ChunkedSettings& settings, MatchChooser* chooser = nullptr);

}  // namespace tvr
