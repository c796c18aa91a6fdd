// A large file's search split over helper threads in chunks, against the one-thread
// rewriter: for any input, search, end and replacement, with -c or without, spans or
// not, whole words or not, at any chunk size down to the pattern's overlap, with one to
// three helpers, read in order or at offsets, into a sink that writes at once, one that
// writes as late as it may, or one that drops what it is given:
//   - the same bytes out, the same replacements told to the observer in the same order,
//     and the same status;
//   - ended early (a read fails or says the run is ending at some offset, a write fails
//     past some byte, the observer has seen enough after some replacement), both end
//     with the status the ending calls for, having told a prefix of the replacements and
//     written a prefix of the output; once the observer has seen enough, nothing of the
//     batch it refused is written (by the one-thread rewriter, where it is not spans);
//   - every write handed to a late sink is waited for before the rewrite returns.
//
// Input: a flags byte (bit 0 -c, bit 1 span, bits 2-3 the alphabet, bit 4 read at
// offsets, bit 5 short reads, bit 7 whole words), a ways byte (bits 0-1 the helpers,
// bits 2-3 the sink, bits 4-6 the ending), the chunk size, the direct-write size (0 for
// the default), the read size, two bytes for where the ending comes, the start, end and
// replacement texts led by their length bytes, then the input.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/rewriter.h"
#include "fuzz_data.h"
#include "parallel/chunked_rewrite.h"
#include "support/memory_streams.h"

using namespace tvr;
using fuzz::in_alphabet;
using fuzz::without_zeros;

namespace {

// As in fuzz_rewriter: every byte; the bytes around the case bit; a few letters and a
// non-word byte; two letters.
const std::string kAlphabets[] = {"", "aA@`zZ[{", "a b_", "ab"};

using Spots = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Where each replacement stood, as told; with a limit, it has seen enough once it has
// been told of more than `most`.
struct Told : ReplacementObserver {
    Spots spots;
    std::uint64_t most = ~std::uint64_t(0);
    std::size_t accepted = 0;  // replacements in the batches it answered true to
    bool replaced(const ReplacedBatch& b) override {
        for (std::size_t i = 0; i < b.count; ++i) spots.emplace_back(b.start(i), b.end(i));
        if (spots.size() > most) return false;
        accepted = spots.size();
        return true;
    }
};

enum class Ending { None, ReadFails, Stopped, WriteFails, Enough };

// Reads fail (or say the run is ending) at `fail_at` and past it, in order and at offsets.
class EndingSource : public test::StringSource {
public:
    EndingSource(const std::string& data, std::size_t reads, std::uint64_t fail_at, long long failure)
        : StringSource(data, reads), size_(data.size()), fail_at_(fail_at), failure_(failure) {}
    long long read(std::uint8_t* into, std::size_t n) override {
        if (failing(pos_)) return failure_;
        const long long got = StringSource::read(into, clip(n, pos_));
        pos_ += std::uint64_t(got);
        return got;
    }
    bool seek(std::uint64_t offset) override {
        if (!StringSource::seek(offset)) return false;
        pos_ = offset;
        return true;
    }
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        if (failing(offset)) return failure_;
        return StringSource::read_at(into, clip(n, offset), offset);
    }

private:
    bool failing(std::uint64_t at) const { return at >= fail_at_ && at < size_; }
    std::size_t clip(std::size_t n, std::uint64_t at) const {
        return at < fail_at_ ? std::size_t(std::min<std::uint64_t>(n, fail_at_ - at)) : n;
    }

    std::uint64_t size_, fail_at_;
    long long failure_;
    std::uint64_t pos_ = 0;
};

// Writes at once, and fails for good once a write would go past `room` bytes.
struct RoomSink : ByteSink {
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        if (failed || (room >= 0 && (long long)(out.size() + n) > room)) return !(failed = true);
        out.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    std::string out;
    long long room = -1;
    bool failed = false;
};

// Drops what it is given, as a diff's does: it is never to be written to.
struct DroppingSink : ByteSink {
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    bool write_pieces(const Piece*, std::size_t) override { return false; }
    bool keeps_bytes() const override { return false; }
};

enum class SinkKind { AtOnce, Late, Dropping };

struct Way {
    Ending ending = Ending::None;
    std::uint64_t fail_at = ~std::uint64_t(0);  // the offset of the first failing read
    long long room = -1;                        // bytes written before a write fails
    std::uint64_t most = ~std::uint64_t(0);     // replacements the observer takes
    std::size_t reads = ~std::size_t(0);        // bytes a read gives at most
};

struct Outcome {
    RewriteResult::Status status;
    Told told;
    std::string out;
};

long long failure_of(Ending e) { return e == Ending::Stopped ? kReadStopped : -1; }

Outcome one_thread(const Pattern& p, const std::string& input, const Way& way) {
    Outcome o;
    EndingSource in(input, ~std::size_t(0), way.fail_at, failure_of(way.ending));
    RoomSink out;
    out.room = way.room;
    o.told.most = way.most;
    RewriteBuffers buffers(p, 256, 128);
    o.status = rewrite_stream(p, in, out, buffers, o.told).status;
    o.out = out.out;
    return o;
}

Outcome in_chunks(const Pattern& p, const std::string& input, const Way& way, bool at_offsets, SinkKind sink,
                  const ChunkedSettings& settings) {
    Outcome o;
    EndingSource in(input, way.reads, way.fail_at, failure_of(way.ending));
    in.at_offsets = at_offsets;
    o.told.most = way.most;
    switch (sink) {
    case SinkKind::AtOnce: {
        RoomSink out;
        out.room = way.room;
        o.status = rewrite_in_chunks(p, in, out, o.told, settings).status;
        o.out = out.out;
        break;
    }
    case SinkKind::Late: {
        test::LateSink out;
        out.room = way.room;
        o.status = rewrite_in_chunks(p, in, out, o.told, settings).status;
        // Every call it was given points into the rewrite's buffers: all are waited for.
        FUZZ_CHECK(out.awaited == out.given());
        if (o.status == RewriteResult::Done) FUZZ_CHECK(out.all_written());
        o.out = out.out;
        break;
    }
    case SinkKind::Dropping: {
        DroppingSink out;
        o.status = rewrite_in_chunks(p, in, out, o.told, settings).status;
        break;
    }
    }
    return o;
}

bool is_prefix(const Spots& part, const Spots& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

bool is_prefix(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }

// Where the k-th replacement's text begins in the whole output.
std::uint64_t output_offset(const Spots& spots, std::size_t k, std::size_t replacement) {
    std::uint64_t removed = 0;
    for (std::size_t j = 0; j < k; ++j) removed += spots[j].second - spots[j].first;
    return spots[k].first - removed + k * replacement;
}

// What an ended rewrite may have done: told a prefix of the replacements, written a
// prefix of the output, and (where `refused_unwritten`) nothing of a batch the observer
// refused.
void check_ended(const Outcome& got, const Outcome& whole, RewriteResult::Status want, bool keeps_bytes,
                 const Pattern& p, bool refused_unwritten = true) {
    FUZZ_CHECK(got.status == want);
    if (want == RewriteResult::Done) {
        FUZZ_CHECK(got.told.spots == whole.told.spots);
        if (keeps_bytes) FUZZ_CHECK(got.out == whole.out);
        return;
    }
    FUZZ_CHECK(is_prefix(got.told.spots, whole.told.spots));
    FUZZ_CHECK(is_prefix(got.out, whole.out));
    if (want == RewriteResult::Enough) {
        FUZZ_CHECK(got.told.spots.size() > got.told.most);
        FUZZ_CHECK(got.told.accepted <= got.told.most);
        if (refused_unwritten)
            FUZZ_CHECK(got.out.size() <= output_offset(whole.told.spots, got.told.accepted, p.replacement.size()));
    }
}

// The status the ending calls for, given what the whole rewrite gives.
RewriteResult::Status wanted(const Way& way, const std::string& input, const Outcome& whole, bool keeps_bytes) {
    switch (way.ending) {
    case Ending::None:
        break;
    case Ending::ReadFails:
        if (way.fail_at < input.size()) return RewriteResult::ReadError;
        break;
    case Ending::Stopped:
        if (way.fail_at < input.size()) return RewriteResult::Stopped;
        break;
    case Ending::WriteFails:
        // A sink that drops what it is given is never written to.
        if (std::size_t(way.room) < whole.out.size() && keeps_bytes) return RewriteResult::WriteError;
        break;
    case Ending::Enough:
        if (way.most < whole.told.spots.size()) return RewriteResult::Enough;
        break;
    }
    return RewriteResult::Done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzData in(data, size);
    const std::uint8_t flags = in.byte();
    const bool fold = flags & 1;
    const bool span = flags & 2;
    const std::string& alphabet = kAlphabets[(flags >> 2) & 3];
    const bool at_offsets = flags & 16;
    const bool short_reads = flags & 32;
    const bool words = flags & 128;
    const std::uint8_t ways = in.byte();
    ChunkedSettings settings;
    settings.helpers = 1 + (ways & 3) % 3;
    const auto sink = SinkKind((ways >> 2 & 3) % 3);
    const int ending = (ways >> 4) & 7;
    // The rewrite takes the pattern's overlap for any size below it.
    settings.chunk = in.byte();
    const std::size_t direct = in.byte();
    if (direct > 0) settings.direct = direct;
    Way way;
    const std::size_t reads = std::size_t(in.in_range(1, 64));
    if (short_reads) way.reads = reads;
    const std::uint64_t where_high = in.byte(), where = where_high << 8 | in.byte();

    SearchTerms looked_for;
    looked_for.search = without_zeros(in_alphabet(in.text(), alphabet));
    const std::string end = without_zeros(in_alphabet(in.text(), alphabet));
    looked_for.replacement = without_zeros(in.text());
    const std::string input = in_alphabet(in.rest(), alphabet);
    // What the program never rewrites with: an empty search, a span without its end.
    if (looked_for.search.empty() || (span && end.empty())) return 0;
    looked_for.span = span;
    if (span) looked_for.span_end = end;
    looked_for.fold = fold;
    looked_for.whole_words = words;
    const Pattern p = make_pattern(looked_for);

    const Outcome whole = one_thread(p, input, way);
    FUZZ_CHECK(whole.status == RewriteResult::Done);
    const bool keeps_bytes = sink != SinkKind::Dropping;
    // Half the ways end nothing early.
    if (ending >= 4) {
        way.ending = Ending(ending - 3);
        if (way.ending == Ending::ReadFails || way.ending == Ending::Stopped)
            way.fail_at = where % (input.size() + 1);
        if (way.ending == Ending::WriteFails) way.room = (long long)(where % (whole.out.size() + 1));
        if (way.ending == Ending::Enough) way.most = where % (whole.told.spots.size() + 1);
        // The one-thread rewriter hands a span's replacement to the sink before it tells
        // of the span (it tells of spans 64 at a time): a refused batch may be out.
        check_ended(one_thread(p, input, way), whole, wanted(way, input, whole, true), true, p, !p.span);
    }
    const Outcome chunked = in_chunks(p, input, way, at_offsets, sink, settings);
    check_ended(chunked, whole, wanted(way, input, whole, keeps_bytes), keeps_bytes, p);
    return 0;
}
