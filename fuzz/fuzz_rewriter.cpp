// The streaming rewriter against the byte-by-byte reference: for any input, search,
// end and replacement, with -c or without, spans or not, at any block size, output
// buffer size and read length, the same bytes out and the same number of replacements.
// Two inputs go through the same buffers one after the other, as the files of a run do.
//
// Input: a flags byte (bit 0 -c, bit 1 span, bits 2-3 the alphabet, bit 4 also the
// program's own buffer sizes, bit 5 short reads, bit 6 large blocks, bit 7 whole words),
// the block, output buffer, direct-write (odd: the finder's narrow vectors) and read
// sizes, the start, end and replacement texts led by
// their length bytes, where the first input ends, then the inputs. With a small
// alphabet every byte is one of a few, so that candidates and matches come thick and
// fast.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/run_settings.h"
#include "engine/escapes.h"
#include "engine/rewriter.h"
#include "fuzz_data.h"
#include "support/memory_streams.h"
#include "support/reference_rewriter.h"

using namespace tvr;
using fuzz::in_alphabet;
using fuzz::without_zeros;

namespace {

// Alphabets: every byte as it is; two letters in both cases; the bytes around the case
// bit (letters, and '@' '`' '[' '{' that differ from them or each other by 0x20 only);
// two lower-case letters.
const std::string kAlphabets[] = {"", "aAbB", "aA@`zZ[{", "ab"};

using test::StringSink;
using test::StringSource;

void check_file(const Pattern& p, const RunSettings& s, RewriteBuffers& buffers, const std::string& input,
                std::size_t chunk) {
    const test::ReferenceResult want = test::reference_rewrite(input, s);
    StringSource in(input, chunk);
    StringSink out;
    const RewriteResult got = rewrite_stream(p, in, out, buffers);
    FUZZ_CHECK(got.status == RewriteResult::Done);
    FUZZ_CHECK(out.out == want.output);
    FUZZ_CHECK(got.replacements == want.replacements);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzData in(data, size);
    const std::uint8_t flags = in.byte();
    const bool fold = flags & 1;
    const bool span = flags & 2;
    const std::string& alphabet = kAlphabets[(flags >> 2) & 3];
    const bool default_sizes_too = flags & 16;
    const bool short_reads = flags & 32;
    // Large blocks with a low bar for writing runs where they lie put many pieces into
    // one write.
    const bool large_blocks = flags & 64;
    const bool words = flags & 128;
    std::size_t block = std::size_t(in.in_range(1, 64));
    if (large_blocks) block = 64 + block * 64 + std::size_t(in.byte() % 64);  // 128 to 4223
    std::size_t output = std::size_t(in.in_range(1, 64));
    if (large_blocks) output *= 64;  // up to 4096
    const std::size_t direct = std::size_t(in.in_range(1, 64));
    const Vectors vectors = direct % 2 ? Vectors::Narrow : Vectors::Best;
    const std::size_t chunk = short_reads ? std::size_t(in.in_range(1, 64)) : ~std::size_t(0);

    RunSettings s;
    s.search_start = without_zeros(in_alphabet(in.text(), alphabet));
    const std::string end = without_zeros(in_alphabet(in.text(), alphabet));
    s.replace_text = without_zeros(in.text());
    const std::uint8_t split = in.byte();
    const std::string inputs = in_alphabet(in.rest(), alphabet);
    // What the program never rewrites with: an empty search, a span without its end.
    if (s.search_start.empty() || (span && end.empty())) return 0;
    if (span) {
        s.span_mode = 1;
        s.search_end = end;
    }
    s.case_insensitive = fold;
    s.whole_words = words;
    if (fold) fold_search_case(s);  // as the run does before it makes the pattern

    const std::size_t cut = split % (inputs.size() + 1);
    const std::string first = inputs.substr(0, cut), second = inputs.substr(cut);
    const Pattern p = make_pattern(search_terms(s), vectors);
    {
        RewriteBuffers buffers(p, block, output, direct);
        check_file(p, s, buffers, first, chunk);
        check_file(p, s, buffers, second, chunk);
    }
    if (default_sizes_too) {
        // The program's own sizes. Their megabyte, made afresh for every input, would take
        // most of the time, so one set serves all inputs, as it serves all files of a run. It is made for a needle as long as any here (a text's
        // length is one byte), so its room for a carried candidate is what every
        // pattern here would get.
        static RewriteBuffers buffers(make_pattern([] {
            SearchTerms longest;
            longest.search.assign(255, 'x');
            return longest;
        }()));
        FUZZ_CHECK(buffers.block == kBlockSize && buffers.output.size() == kOutputSize);
        check_file(p, s, buffers, first, chunk);
        check_file(p, s, buffers, second, chunk);
    }
    return 0;
}
