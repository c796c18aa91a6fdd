#include "parallel/chunked_rewrite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "parallel/ordered_pool.h"
#include "parallel/own_search.h"
#include "engine/chunks.h"

namespace tvr {

namespace {

// Runs at least this long are written from where they lie, in a chunk searched on the
// file's own thread (as one thread writes them) and in one whose matches are few.
constexpr std::size_t kRunDirect = 512;
// A chunk whose matches lie this far apart on average has few.
constexpr std::size_t kFewEvery = 4096;

using Clock = std::chrono::steady_clock;

// One chunk in flight, in one of a ring of places: its input, its output area, and
// what its helper made of them.
struct Chunk {
    std::uint8_t* data = nullptr;  // on a page boundary, with the page before it for the byte before
    std::uint8_t* area = nullptr;
    ChunkView view;
    ChunkFinds finds;
    std::optional<ChunkGuess> guess;
    ChunkPlan plan;
    ChunkAssembly assembly;
    std::atomic<bool> searched{false}, assembled{false};  // set by its helper
    std::uint64_t written = 0;  // the sink's calls, up to the one that wrote it
    long long got = 0;          // read at its offset: the bytes from there on, or the failure
    bool no_memory = false;     // its helper ran out
    bool own = false;           // searched and assembled on the file's own thread
    // Reading it, and searching it, keeping its matches and assembling its output,
    // wherever each was done.
    Clock::duration read_time{}, work_time{};
};

// Reads until n bytes are in or the input ends, at an offset or (with none) where the
// source's reads go on: the count, or what the failed read gave.
long long fill(ByteSource& in, std::uint8_t* into, std::size_t n, const std::uint64_t* offset = nullptr) {
    std::size_t got = 0;
    while (got < n) {
        const long long r = offset ? in.read_at(into + got, n - got, *offset + got) : in.read(into + got, n - got);
        if (r < 0) return r;
        if (r == 0) break;
        got += std::size_t(r);
    }
    return static_cast<long long>(got);
}

std::size_t round_up(std::size_t n) { return (n + kPageSize - 1) / kPageSize * kPageSize; }

class ChunkedRewrite {
public:
    ChunkedRewrite(const Pattern& pattern, ByteSource& in, ByteSink& out, ReplacementObserver& observer,
                   const ChunkedSettings& settings, MatchChooser* chooser)
        : pattern_(pattern), in_(in), out_(out), observer_(observer), chooser_(chooser),
          overlap_(chunk_overlap(pattern)),
          size_(std::max(settings.chunk, overlap_)), area_size_(2 * size_), direct_(settings.direct),
          at_offsets_(in.reads_at_offsets()), make_output_(out.keeps_bytes()), chunks_(2 * std::size_t(std::max(settings.helpers, 1u)) + 2),
          resolver_(pattern), own_search_(settings.own_search && make_output_), own_chunk_(settings.own_chunk),
          helper_count_(settings.helpers) {
        const std::size_t slot = round_up(kPageSize + size_ + overlap_), places = chunks_.size();
        input_.reset(new std::uint8_t[places * slot + kPageSize]);
        if (make_output_) output_.reset(new std::uint8_t[places * area_size_]);
        const auto address = reinterpret_cast<std::uintptr_t>(input_.get());
        std::uint8_t* const first = input_.get() + (kPageSize - address % kPageSize) % kPageSize;
        for (std::size_t i = 0; i < places; ++i) {
            chunks_[i].data = first + i * slot + kPageSize;
            chunks_[i].area = make_output_ ? output_.get() + i * area_size_ : nullptr;
            chunks_[i].guess.emplace(pattern);
        }
    }

    RewriteResult::Status run();
    std::uint64_t calls() const { return calls_; }

private:
    Chunk& chunk(std::uint64_t i) { return chunks_[i % chunks_.size()]; }
    // The helpers are started for the first chunk they search.
    HelperGang& gang() {
        if (!helpers_) helpers_ = std::make_unique<HelperGang>(helper_count_);
        return *helpers_;
    }
    bool own(std::uint64_t i) { return own_chunk_ ? own_chunk_(i) : own_search_.own_next(); }
    // The chunk posted last is this thread's, searched: its output can go at once.
    bool own_posted() { return posted_ > resolved_ && chunk(posted_ - 1).own; }
    RewriteResult::Status read_in_order();
    RewriteResult::Status read_at_offsets();
    RewriteResult::Status read_chunk(bool& eof);
    bool post_load();
    void load(Chunk& c, std::uint64_t i);
    void search(Chunk& c);
    void post_search(Chunk& c);
    bool searched(std::uint64_t i) { return chunk(i).searched.load(std::memory_order_acquire); }
    bool assembled(std::uint64_t i) { return chunk(i).assembled.load(std::memory_order_acquire); }
    bool write_assembled(bool& moved);
    // Why writing the chunks stopped: the sink, or reading a match left as it was again.
    RewriteResult::Status write_failure() const {
        return failed_ != RewriteResult::Done ? failed_ : RewriteResult::WriteError;
    }
    void wait_for_next();
    bool resolve(std::uint64_t i);  // false when the observer has seen enough
    bool write(std::uint64_t i);
    RewriteResult::Status write_again(std::uint64_t from, std::uint64_t to);
    bool wait_place(std::uint64_t i);
    RewriteResult::Status copy_rest(std::uint64_t from);

    const Pattern& pattern_;
    ByteSource& in_;
    ByteSink& out_;
    ReplacementObserver& observer_;
    MatchChooser* const chooser_;
    const std::size_t overlap_, size_, area_size_, direct_;
    // The helpers read their own chunks: the bytes are then in their caches for the search.
    const bool at_offsets_;
    const bool make_output_;
    std::unique_ptr<std::uint8_t[]> input_, output_;
    std::vector<Chunk> chunks_;
    ChunkResolver resolver_;
    OwnSearch own_search_;
    const std::function<bool(std::uint64_t)> own_chunk_;
    const unsigned helper_count_;
    std::uint64_t read_ = 0, posted_ = 0, resolved_ = 0, written_ = 0;  // chunks so far
    std::uint64_t calls_ = 0;                                            // the sink's
    std::uint64_t read_to_ = 0;  // read in order: where the source's reads have come to
    std::unique_ptr<std::uint8_t[]> again_;  // bytes read again, for a match left as it was
    RewriteResult::Status failed_ = RewriteResult::Done;  // why a write ended the run, where not the sink
    // Last, so that they end, their tasks done, before what those tasks use goes.
    std::unique_ptr<HelperGang> helpers_;
};

// Waits until the place of chunk i is free, its last occupant written. Where this thread
// searches the chunks and the writing is behind, until half the places are: it is then
// woken once for many chunks. The helpers' chunks are handed out as places come free,
// so that the helpers always have some in hand.
bool ChunkedRewrite::wait_place(std::uint64_t i) {
    const std::uint64_t written = chunk(i).written;
    if (written == 0 || out_.written_already(written)) return true;
    const bool own_next = own_chunk_ ? own_chunk_(i) : own_search_.own_next();
    return out_.wait_written(own_next ? std::max(written, chunk(i + chunks_.size() / 2).written) : written);
}

// Reads the next chunk once its place is free. The chunk before it then has the bytes
// after it that its search needs, and goes to its helper.
RewriteResult::Status ChunkedRewrite::read_chunk(bool& eof) {
    const std::uint64_t i = read_;
    Chunk& c = chunk(i);
    if (!wait_place(i)) return RewriteResult::WriteError;
    const Clock::time_point started = Clock::now();
    const long long got = fill(in_, c.data, size_);
    c.read_time = Clock::now() - started;
    if (got < 0) return failed_read(got);
    const auto n = std::size_t(got);
    read_to_ += n;
    if (i > 0) {
        Chunk& before = chunk(i - 1);
        before.view.after = std::min(overlap_, n);
        std::memcpy(before.data + before.view.size, c.data, before.view.after);
        before.view.ends_input = n < size_ && n <= overlap_;
        post_search(before);
        c.data[-1] = before.data[before.view.size - 1];
    }
    if (n == 0) {
        eof = true;
        return RewriteResult::Done;
    }
    c.view = ChunkView{c.data, n, 0, i * size_, false};
    c.written = 0;
    ++read_;
    if (n < size_) {
        eof = true;
        c.view.ends_input = true;
        post_search(c);
    }
    return RewriteResult::Done;
}

void ChunkedRewrite::post_search(Chunk& c) {
    c.no_memory = false;
    c.own = own(posted_++);
    if (c.own) {
        const Clock::time_point started = Clock::now();
        search(c);
        c.work_time = Clock::now() - started;
        c.searched.store(true, std::memory_order_relaxed);
        return;
    }
    c.searched.store(false, std::memory_order_relaxed);
    gang().post(
        [this, &c] {
            const Clock::time_point started = Clock::now();
            search(c);
            c.work_time = Clock::now() - started;
            c.searched.store(true, std::memory_order_release);
        },
        false);
}

// The next chunk, once its place is free, is read and searched by its helper; it may
// lie past the end of the input, and then reads nothing.
bool ChunkedRewrite::post_load() {
    const std::uint64_t i = posted_;
    Chunk& c = chunk(i);
    if (!wait_place(i)) return false;
    c.written = 0;
    c.no_memory = false;
    ++posted_;
    c.own = own(i);
    if (c.own) {
        load(c, i);
        c.searched.store(true, std::memory_order_relaxed);
        return true;
    }
    c.searched.store(false, std::memory_order_relaxed);
    gang().post(
        [this, &c, i] {
            load(c, i);
            c.searched.store(true, std::memory_order_release);
        },
        false);
    return true;
}

// On a helper, or this thread for its own chunk: the chunk with the byte before it and
// the bytes after it that its search needs, read from the input at once.
void ChunkedRewrite::load(Chunk& c, std::uint64_t i) {
    const std::uint64_t offset = i * size_;
    const std::size_t front = i > 0 ? 1 : 0;
    const std::uint64_t from = offset - front;
    const Clock::time_point started = Clock::now();
    const long long got = fill(in_, c.data - front, front + size_ + overlap_, &from);
    const Clock::time_point read = Clock::now();
    c.read_time = read - started;
    c.got = got < 0 ? got : std::max<long long>(got - static_cast<long long>(front), 0);
    if (c.got < 0) return;
    const auto n = std::size_t(c.got), own = std::min(n, size_);
    c.view = ChunkView{c.data, own, n - own, offset, n < size_ + overlap_};
    if (own > 0) search(c);
    c.work_time = Clock::now() - read;
}

// On a helper: the chunk's own lists, and a guess at what the pass makes of them; on this
// thread, where the pass comes next, the lists alone.
void ChunkedRewrite::search(Chunk& c) {
    try {
        find_in_chunk(pattern_, c.view, c.finds);
        if (c.own)
            c.guess->made = false;
        else
            guess_chunk(pattern_, c.view, c.finds, *c.guess);
    } catch (const std::bad_alloc&) {
        c.no_memory = true;
    }
}

// Keeps the chunk's matches, tells the observer of them and has its output assembled;
// a chunk of this thread's is assembled here.
bool ChunkedRewrite::resolve(std::uint64_t i) {
    Chunk& c = chunk(i);
    if (c.no_memory) throw std::bad_alloc();
    const Clock::time_point started = Clock::now();
    resolver_.resolve(c.view, c.finds, c.plan, &*c.guess);
    if (chooser_) choose_in_plan(pattern_, c.view, c.plan, *chooser_);
    if (!c.plan.starts.empty() && !observer_.replaced(c.plan.kept_one_by_one(pattern_))) return false;
    if (c.plan.run_count > 0 && !observer_.replaced(c.plan.kept_as_found(c.view, pattern_))) return false;
    c.assembly.start(c.view);
    if (!make_output_) {
        c.assembly.pieces.clear();
        c.assembly.done = true;
        c.assembled.store(true, std::memory_order_relaxed);
    } else if (c.own) {
        assemble_chunk(pattern_, c.view, c.plan, c.area, area_size_, std::min(direct_, kRunDirect), c.assembly);
        c.assembled.store(true, std::memory_order_relaxed);
    }
    c.work_time += Clock::now() - started;
    if (!make_output_ || c.own) return true;
    c.assembled.store(false, std::memory_order_relaxed);
    const bool few = (c.plan.count() + 1) * kFewEvery <= c.view.size;
    const std::size_t direct = few ? std::min(direct_, kRunDirect) : direct_;
    // The writing waits for it: it goes before the chunks still to be searched.
    gang().post(
        [this, &c, direct] {
            const Clock::time_point begun = Clock::now();
            try {
                assemble_chunk(pattern_, c.view, c.plan, c.area, area_size_, direct, c.assembly);
            } catch (const std::bad_alloc&) {
                c.no_memory = true;
            }
            c.work_time += Clock::now() - begun;
            c.assembled.store(true, std::memory_order_release);
        },
        true);
    return true;
}

// Hands the chunk's output to the sink; where its area was too small, the rest is
// assembled here into the same area once what lay there is written. What the chunk
// cost, wherever it was searched, tells where the next chunks are.
bool ChunkedRewrite::write(std::uint64_t i) {
    Chunk& c = chunk(i);
    if (c.no_memory) throw std::bad_alloc();
    if (c.own)
        own_search_.own_done(c.read_time, c.work_time);
    else
        own_search_.helped_done(c.read_time, c.work_time);
    if (make_output_ && c.plan.again_from < c.view.base) {
        failed_ = write_again(c.plan.again_from, c.view.base);
        if (failed_ != RewriteResult::Done) return false;
    }
    for (;;) {
        if (!c.assembly.pieces.empty()) {
            if (!out_.write_pieces(c.assembly.pieces.data(), c.assembly.pieces.size())) return false;
            ++calls_;
        }
        if (c.assembly.done) break;
        if (!out_.wait_written(calls_)) return false;
        assemble_chunk(pattern_, c.view, c.plan, c.area, area_size_, c.own ? std::min(direct_, kRunDirect) : direct_,
                       c.assembly);
    }
    c.written = calls_;
    return true;
}

// The input's bytes [from, to), which no chunk's output holds (a match left as it was,
// begun in an earlier chunk), read again and written once everything before them is; a
// source read in order then goes on where it was.
RewriteResult::Status ChunkedRewrite::write_again(std::uint64_t from, std::uint64_t to) {
    if (!out_.wait_written(calls_)) return RewriteResult::WriteError;
    if (!again_) again_.reset(new std::uint8_t[size_]);
    if (!at_offsets_ && !in_.seek(from)) return RewriteResult::ReadError;
    while (from < to) {
        const auto want = std::size_t(std::min<std::uint64_t>(size_, to - from));
        const long long n = at_offsets_ ? fill(in_, again_.get(), want, &from) : fill(in_, again_.get(), want);
        if (n < 0) return failed_read(n);
        if (n == 0) return RewriteResult::ReadError;  // the input is shorter than it was
        const Piece piece{again_.get(), std::size_t(n)};
        if (!out_.write_pieces(&piece, 1)) return RewriteResult::WriteError;
        ++calls_;
        if (!out_.wait_written(calls_)) return RewriteResult::WriteError;
        from += std::uint64_t(n);
    }
    if (!at_offsets_ && !in_.seek(read_to_)) return RewriteResult::ReadError;
    return RewriteResult::Done;
}

// A span that never ended: the input from its start string on goes out as it is, read
// again through the first place.
RewriteResult::Status ChunkedRewrite::copy_rest(std::uint64_t from) {
    if (!out_.wait_written(calls_)) return RewriteResult::WriteError;
    if (!in_.seek(from)) return RewriteResult::ReadError;
    std::uint8_t* const at = chunks_[0].data;
    for (;;) {
        const long long n = in_.read(at, size_);
        if (n < 0) return failed_read(n);
        if (n == 0) return RewriteResult::Done;
        const Piece piece{at, std::size_t(n)};
        if (!out_.write_pieces(&piece, 1)) return RewriteResult::WriteError;
        ++calls_;
        if (!out_.wait_written(calls_)) return RewriteResult::WriteError;
    }
}

// Reads as far ahead as the places allow, keeps the matches of each chunk searched, and
// writes each chunk assembled, in order; waits only when none of that can go on.
RewriteResult::Status ChunkedRewrite::run() {
    const RewriteResult::Status s = at_offsets_ ? read_at_offsets() : read_in_order();
    if (s != RewriteResult::Done) return s;
    // Chunks read past the end are done with before their places are used again.
    if (helpers_) helpers_->settle();
    return resolver_.span_open() && make_output_ ? copy_rest(resolver_.span_start()) : RewriteResult::Done;
}

// Writes the chunks assembled, in order, as far as they are; false on a failure.
bool ChunkedRewrite::write_assembled(bool& moved) {
    while (written_ < resolved_ && assembled(written_)) {
        if (!write(written_++)) return false;
        moved = true;
    }
    return true;
}

// Until the oldest chunk not written is assembled, or the oldest not resolved searched.
void ChunkedRewrite::wait_for_next() {
    if (!helpers_) return;  // every chunk so far was this thread's, and is done with
    if (written_ < resolved_)
        helpers_->wait_until([this] { return assembled(written_); });
    else
        helpers_->wait_until([this] { return searched(resolved_); });
}

// This thread reads the chunks, one after another.
RewriteResult::Status ChunkedRewrite::read_in_order() {
    bool eof = false;
    for (;;) {
        while (!eof && read_ - written_ < chunks_.size()) {
            const RewriteResult::Status s = read_chunk(eof);
            if (s != RewriteResult::Done) return s;
            if (own_posted()) break;
        }
        bool moved = false;
        while (resolved_ < posted_ && searched(resolved_)) {
            if (!resolve(resolved_++)) return RewriteResult::Enough;
            moved = true;
        }
        if (!write_assembled(moved)) return write_failure();
        if (eof && written_ == read_) return RewriteResult::Done;
        if (!moved) wait_for_next();
    }
}

// Each helper reads the chunks it searches; the end of the input shows in the first
// chunk that is not whole.
RewriteResult::Status ChunkedRewrite::read_at_offsets() {
    bool eof = false;
    for (;;) {
        while (!eof && posted_ - written_ < chunks_.size()) {
            if (!post_load()) return RewriteResult::WriteError;
            if (own_posted()) break;
        }
        bool moved = false;
        while (!eof && resolved_ < posted_ && searched(resolved_)) {
            Chunk& c = chunk(resolved_);
            if (c.got < 0) return failed_read(c.got);
            eof = c.view.size < size_ || c.view.after == 0;
            if (c.view.size == 0) break;
            if (!resolve(resolved_++)) return RewriteResult::Enough;
            if (!in_.dealt_with(c.view.base + c.view.size)) return RewriteResult::Stopped;
            moved = true;
        }
        if (!write_assembled(moved)) return write_failure();
        if (eof && written_ == resolved_) return RewriteResult::Done;
        if (!moved) wait_for_next();
    }
}

}  // namespace

RewriteResult rewrite_in_chunks(const Pattern& pattern, ByteSource& in, ByteSink& out, ReplacementObserver& observer,
                                const ChunkedSettings& settings, MatchChooser* chooser) {
    RewriteResult result;
    ChunkedRewrite work(pattern, in, out, observer, settings, chooser);
    try {
        result.status = work.run();
    } catch (...) {
        out.wait_written(work.calls());
        throw;
    }
    // Whatever ended it, the sink is done with the buffers before they go.
    if (!out.wait_written(work.calls()) && result.status == RewriteResult::Done)
        result.status = RewriteResult::WriteError;
    return result;
}

}  // namespace tvr
