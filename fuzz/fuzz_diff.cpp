// A file's change as a unified diff, against the copy: for any input, search, end and
// replacement, with -c or without, spans or not, whole words or not, the old file read
// back any number of bytes at a time,
//   - the diff, applied to the input by a strict applier, makes the rewritten copy; its
//     headers name the file as a/PATH and b/PATH; every hunk changes a line; a copy the
//     same as its input has no diff;
//   - a zero byte among the first 8 KiB, and only that, makes the input binary (its
//     diff, which the program shows as one line, is checked all the same);
//   - with a bound on a hunk, a diff that is not too long is the diff without the bound,
//     every hunk within it; one too long holds a hunk, or an input, past the bound;
//   - the old file failing to read at some offset either ends the diff with the failure
//     told, or leaves the diff as it is;
//   - told of the replacements by the chunked rewrite, into a sink that drops the copy
//     (as a large file's diff is made), the diff is the same.
//
// Input: a flags byte (bit 0 -c, bit 1 span, bits 2-3 the alphabet, bit 4 a bound on a
// hunk, bit 5 a failing old file, bit 6 told by the chunked rewrite, bit 7 whole words),
// a ways byte (bits 0-2 the path, bit 3 the input repeated past 8 KiB, bit 4 the chunked
// rewrite reads at offsets), the old file's read size, the bound, two bytes for where
// the old file fails, the start, end and replacement texts led by their length bytes,
// then the input. The alphabets are rich in line ends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/diff.h"
#include "engine/rewriter.h"
#include "fuzz_data.h"
#include "parallel/chunked_rewrite.h"
#include "support/memory_streams.h"
#include "unified_diff.h"

using namespace tvr;
using fuzz::in_alphabet;
using fuzz::without_zeros;

namespace {

const std::string kAlphabets[] = {"", "ab\n", "aB \r\n", "a\n"};

// Paths plain and odd: spaces, a tab, a quote and a backslash, bytes past ASCII, control
// bytes, a leading dash. A header may give them in quotes.
const char* const kPaths[] = {"f.txt",           "dir/sub dir/name.txt", "tab\there",  "quote\"back\\slash",
                              "caf\xc3\xa9.txt", "\x01\x7f\xff.bin",     "-leading", "a/b/c"};

// The old file, read at most `reads` bytes at a time; reads at `fail_at` and past it fail.
class OldString : public OldBytes {
public:
    OldString(const std::string& data, std::size_t reads, std::uint64_t fail_at = ~std::uint64_t(0))
        : data_(data), reads_(reads), fail_at_(fail_at) {}
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        if (offset >= data_.size()) return 0;
        if (offset >= fail_at_) return -1;
        n = std::min<std::uint64_t>({n, reads_, data_.size() - offset, fail_at_ - offset});
        std::memcpy(into, data_.data() + offset, n);
        return (long long)n;
    }

private:
    const std::string& data_;
    std::size_t reads_;
    std::uint64_t fail_at_;
};

// One diff being made, and what it came to.
struct Made {
    Made(OldBytes& old, const Pattern& p, const std::string& path, std::size_t bound)
        : builder(old, p.replacement, path, bound, [this](DiffText& hunk) { diff += diff_bytes(hunk); }) {}
    std::string diff;
    DiffBuilder builder;
    bool finished = false;
};

// Tells every diff of each replacement.
struct EveryDiff : ReplacementObserver {
    std::vector<Made*> made;
    bool replaced(const ReplacedBatch& batch) override {
        for (Made* m : made) FUZZ_CHECK(m->builder.replaced(batch));
        return true;
    }
    void finish() {
        for (Made* m : made) m->finished = m->builder.finish();
    }
};

struct NoSink : ByteSink {
    bool write(const std::uint8_t*, std::size_t) override { return true; }
    bool keeps_bytes() const override { return false; }
};

std::size_t largest_hunk(const fuzz::AppliedDiff& applied) {
    std::size_t most = 0;
    for (const fuzz::AppliedHunk& h : applied.hunks) most = std::max(most, h.text);
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzData in(data, size);
    const std::uint8_t flags = in.byte();
    const bool fold = flags & 1;
    const bool span = flags & 2;
    const std::string& alphabet = kAlphabets[(flags >> 2) & 3];
    const bool bounded = flags & 16;
    const bool failing = flags & 32;
    const bool chunked = flags & 64;
    const bool words = flags & 128;
    const std::uint8_t ways = in.byte();
    const std::string path = kPaths[ways & 7];
    const bool past_binary_look = ways & 8;
    const bool at_offsets = ways & 16;
    const std::size_t reads = std::size_t(in.in_range(1, 64));
    const std::size_t bound = in.byte();
    const std::uint64_t fail_high = in.byte(), fail_at = fail_high << 8 | in.byte();

    SearchTerms looked_for;
    looked_for.search = without_zeros(in_alphabet(in.text(), alphabet));
    const std::string end = without_zeros(in_alphabet(in.text(), alphabet));
    looked_for.replacement = without_zeros(in_alphabet(in.text(), alphabet));
    std::string input = in_alphabet(in.rest(), alphabet);
    // What the program never rewrites with: an empty search, a span without its end.
    if (looked_for.search.empty() || (span && end.empty())) return 0;
    looked_for.span = span;
    if (span) looked_for.span_end = end;
    looked_for.fold = fold;
    looked_for.whole_words = words;
    const Pattern p = make_pattern(looked_for);
    if (past_binary_look && !input.empty())
        while (input.size() <= kBinaryLook) input += input;

    // Whether a file is binary is told by its first bytes alone.
    const bool zero = std::memchr(input.data(), 0, std::min(input.size(), kBinaryLook)) != nullptr;
    FUZZ_CHECK(looks_binary(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()) == zero);

    // The copy, and its diffs: without a bound, with one, with a failing old file.
    OldString old(input, reads), old_failing(input, reads, fail_at % (input.size() + 1));
    Made whole(old, p, path, std::size_t(1) << 30), within(old, p, path, bound), failed(old_failing, p, path, 1 << 30);
    EveryDiff diffs;
    diffs.made.push_back(&whole);
    if (bounded) diffs.made.push_back(&within);
    if (failing) diffs.made.push_back(&failed);
    test::StringSource source(input);
    test::StringSink copy;
    RewriteBuffers buffers(p, 512, 256);
    FUZZ_CHECK(rewrite_stream(p, source, copy, buffers, diffs).status == RewriteResult::Done);
    diffs.finish();

    FUZZ_CHECK(whole.finished && !whole.builder.too_long() && !whole.builder.read_failed());
    fuzz::AppliedDiff applied;
    std::string why;
    if (!fuzz::apply_unified_diff(input, whole.diff, applied, why)) {
        std::fprintf(stderr, "the diff does not apply: %s\n%s", why.c_str(), whole.diff.c_str());
        fuzz::fail("the diff applies", __FILE__, __LINE__);
    }
    FUZZ_CHECK(applied.result == copy.out);
    FUZZ_CHECK(whole.diff.empty() == (copy.out == input));
    if (!whole.diff.empty()) {
        FUZZ_CHECK(applied.old_name == "a/" + path);
        FUZZ_CHECK(applied.new_name == "b/" + path);
    }
    for (const fuzz::AppliedHunk& h : applied.hunks) FUZZ_CHECK(h.removed + h.added > 0);

    if (bounded) {
        FUZZ_CHECK(within.finished);
        if (!within.builder.too_long()) {
            FUZZ_CHECK(within.diff == whole.diff);
            for (const fuzz::AppliedHunk& h : applied.hunks) FUZZ_CHECK(h.body <= bound);
        } else {
            // What it could not hold: a hunk, or the lines of a change, all within the input.
            FUZZ_CHECK(largest_hunk(applied) > bound || input.size() > bound);
        }
    }
    if (failing) {
        if (failed.finished) FUZZ_CHECK(failed.diff == whole.diff);
    }
    if (chunked) {
        Made told(old, p, path, std::size_t(1) << 30);
        test::StringSource again(input, reads);
        again.at_offsets = at_offsets;
        NoSink none;
        ChunkedSettings settings;
        // A few chunks, so that matches fall on either side of their edges; the chunked
        // rewrite's own target tries every size.
        settings.chunk = input.size() / 8;
        settings.helpers = 2;
        FUZZ_CHECK(rewrite_in_chunks(p, again, none, told.builder, settings).status == RewriteResult::Done);
        FUZZ_CHECK(told.builder.finish() && !told.builder.too_long());
        FUZZ_CHECK(told.diff == whole.diff);
    }
    return 0;
}
