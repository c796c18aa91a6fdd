// Finding a string in a block of bytes, exactly or with a-z folded to A-Z, optionally
// only where it stands as a whole word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvr {

// One byte of the needle that candidates are filtered on: the byte at `offset`, ORed
// with `mask`, must equal `want`. Under folding a letter's mask is 0x20, so that both
// of its cases pass.
struct Probe {
    std::size_t offset = 0;
    std::uint8_t want = 0, mask = 0;
};

// Which vector width the candidate filter uses: the widest the processor has, or the
// 16-byte one every x86-64 processor has (for tests, and machines without the wider).
enum class Vectors { Best, Narrow };

struct Needle {
    std::string bytes;  // already folded when fold is on
    bool fold = false;
    bool wide = false;  // the 32-byte filter is used
    // The first byte, the rarest of the bytes between, and the last.
    Probe first, middle, last;
    // The search that is linear whatever the needle and the input: the needle split at
    // a critical place into a left and a right part, its period (or, where the left
    // part does not repeat, a shift no occurrence can lie within), and for each byte
    // how far the last byte of a window may move before it can match (by the input's
    // byte as it stands, folded or not).
    std::size_t split = 0, period = 1;
    bool periodic = false;
    std::array<std::size_t, 256> skip{};
    // How many word bytes the needle begins with: an occurrence overlapping one that
    // starts fewer places on than this has a word byte before it.
    std::size_t word_start = 0;
    // For each k up to the needle's length, the longest proper end of its first k bytes
    // that it also begins with: what a stream keeps back is measured with it.
    std::vector<std::uint32_t> borders;
};

constexpr std::size_t kNotFound = ~std::size_t(0);

Needle make_needle(const std::string& bytes, bool fold, Vectors vectors = Vectors::Best);

// How many of the last bytes of hay[0, n) the needle begins with (the whole needle
// included): the most that could still begin a match once more bytes come. Linear in n.
std::size_t needle_begins_at_end(const Needle& needle, const std::uint8_t* hay, std::size_t n);

// True when this processor runs the 32-byte filter.
bool wide_vectors_available();

// Letters, digits and _ (ASCII only) make words.
inline bool is_word_byte(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// The whole-word test and what it needs to know about the bytes around a block.
struct WordTest {
    bool before = false;  // the byte before a match must not be a word byte
    bool after = false;   // nor the byte after it
    int byte_before = -1;      // the byte before hay[0]; -1 where the input starts there
    bool input_ends = false;  // hay[n) is the end of the input, which is not a word byte
};

// The offset of the first place in hay[0, n) where the whole needle stands and passes
// the word test, or kNotFound. A needle cut off by the end of the block is not found;
// neither is one that needs the byte after it when that byte is not in the block: the
// caller keeps the last size - 1 bytes (size, with the test after) and looks again
// with more. The time is linear in n, whatever the needle.
std::size_t find_needle(const Needle& needle, const std::uint8_t* hay, std::size_t n, const WordTest& words = {});

// The matches that find_needle gives one after another, each searched for from the end
// of the one before, as many as fit in at[0, room): how many there are. Fewer than room
// means there are no more in the block (as find_needle, one cut off by its end is left
// for the next).
std::size_t find_many(const Needle& needle, const std::uint8_t* hay, std::size_t n, const WordTest& words,
                      std::size_t* at, std::size_t room);

// The same answer from the worst-case linear method alone, which find_needle falls back
// on when the filter's candidates stop paying off.
std::size_t find_needle_linear(const Needle& needle, const std::uint8_t* hay, std::size_t n,
                               const WordTest& words = {});

}  // namespace tvr
