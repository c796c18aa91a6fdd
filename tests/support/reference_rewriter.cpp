/*
 * Rewrites a string held in memory and records what was replaced and where. The settings choose
 * the path: when search_terms yields pairs, every pair is compared at each offset by index;
 * otherwise one start text, with or without a span up to an end text, is looked for through a
 * Stream that reads a byte at a time. Both paths ask take before a replacement and copy a refused
 * match unchanged. Only replacements that are made are counted and listed, as half-open ranges of
 * input offsets.
 */
#include "support/reference_rewriter.h"

namespace tvr::test {

namespace {

// A stream over a string with the end-of-input state of a buffered file.
struct Stream {
    const std::string& data;
    std::size_t pos = 0;
    bool at_end = false;
    unsigned char current = 0;

    // After a successful read, pos is one past current. The last byte is therefore current while
    // at_end is still false; only the next read sets it, and current then keeps its old value.
    void read() {
        if (pos >= data.size()) {
            at_end = true;
            return;
        }
        current = static_cast<unsigned char>(data[pos++]);
    }
    // Leaves current as it was, so a read must follow before current is looked at.
    void seek(std::size_t p) {
        pos = p;
        at_end = false;
    }
};

bool word_byte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

ReferenceResult pairs_rewrite(const std::string& input, const std::vector<SearchPair>& pairs, bool fold, bool words,
                              const TakeMatch& take) {
    const auto f = [fold](unsigned char b) -> unsigned char { return (fold && b >= 'a' && b <= 'z') ? b - 0x20 : b; };
    const auto word_at = [&input](std::size_t i) {
        return i < input.size() && word_byte(static_cast<unsigned char>(input[i]));
    };
    ReferenceResult r;
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t best = pairs.size();
        // With whole words, no match may begin right after a word byte; the byte is then copied
        // like any other.
        if (!(words && pos > 0 && word_at(pos - 1))) {
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const std::string& s = pairs[i].search;
                // An empty search text would match with length 0 and pos would never move on. The
                // length test keeps input[pos + k] inside the input.
                if (s.empty() || pos + s.size() > input.size()) continue;
                if (best < pairs.size() && s.size() <= pairs[best].search.size()) continue;  // the first of a length wins
                bool same = true;
                for (std::size_t k = 0; k < s.size() && same; ++k)
                    same = f(static_cast<unsigned char>(input[pos + k])) == f(static_cast<unsigned char>(s[k]));
                // The word test is part of each pair's match, so a longer text that fails it does
                // not push out a shorter one. With words, input "a-bc" and searches "a" and "a-b",
                // the second is followed by 'c' and dropped, and "a" is replaced.
                if (same && !(words && word_at(pos + s.size()))) best = i;
            }
        }
        if (best == pairs.size()) {
            r.output += input[pos++];
            continue;
        }
        const std::size_t len = pairs[best].search.size();
        // An empty take accepts every match. A refused one is still passed over whole, so no match
        // begins inside it.
        if (!take || take(pos)) {
            r.output += pairs[best].replacement;
            ++r.replacements;
            r.replaced.emplace_back(pos, pos + len);
            r.pairs.push_back(std::uint32_t(best));
        } else {
            r.output += input.substr(pos, len);
        }
        pos += len;
    }
    return r;
}

}  // namespace

ReferenceResult reference_rewrite(const std::string& input, const RunSettings& s, const TakeMatch& take) {
    const SearchTerms terms = search_terms(s);
    if (!terms.pairs.empty()) return pairs_rewrite(input, terms.pairs, s.case_insensitive, s.whole_words, take);
    const bool fold = s.case_insensitive != 0;
    auto f = [fold](unsigned char b) -> unsigned char { return (fold && b >= 'a' && b <= 'z') ? b - 0x20 : b; };
    const std::string& start = s.search_start;
    const std::string& end = s.search_end;
    const auto at = [](const std::string& t, std::size_t i) { return static_cast<unsigned char>(t[i]); };
    // The whole-word test looks at input bytes by their offset; outside the input there
    // is no word byte.
    const auto word_at = [&input](std::size_t i) {
        return i < input.size() && word_byte(static_cast<unsigned char>(input[i]));
    };
    const bool words = s.whole_words != 0;
    ReferenceResult r;
    Stream in{input};
    in.read();
    while (!in.at_end) {
        // Only the input byte is folded here, so with case_insensitive the search texts must
        // already be in upper case; pairs_rewrite folds both sides.
        if (f(in.current) != at(start, 0)) {
            r.output += char(in.current);
            in.read();
            continue;
        }
        // One past the candidate's first byte. For "ab" in "xab" it is 2, and after the match
        // in.pos is 3, so the range recorded is 1 to 3.
        const std::size_t candidate_pos = in.pos;
        const unsigned char candidate_first = in.current;
        bool differs = false;
        for (std::size_t k = 1; k < start.size(); ++k) {
            in.read();
            if (in.at_end || f(in.current) != at(start, k)) {
                differs = true;
                break;
            }
        }
        // The candidate's first byte is at candidate_pos - 1 and the byte after it is the
        // next one to be read.
        if (!differs && words) {
            // The test for 2 keeps the subtraction from wrapping at the start of the input. In a
            // span the byte after the start text is free; the word test on that side is made after
            // the end text.
            const bool word_before = candidate_pos >= 2 && word_at(candidate_pos - 2);
            differs = word_before || (!s.span_mode && word_at(in.pos));
        }
        if (differs) {
            // Only the first byte is given out, as a match may begin at the second: for "ab" in
            // "aab" the 'a' at 0 fails, and the search from 1 succeeds.
            r.output += char(candidate_first);
            in.seek(candidate_pos);
            in.read();
            continue;
        }
        if (!s.span_mode) {
            if (!take || take(candidate_pos - 1)) {
                r.output += s.replace_text;
                ++r.replacements;
                r.replaced.emplace_back(candidate_pos - 1, in.pos);
            } else {
                r.output += input.substr(candidate_pos - 1, in.pos - (candidate_pos - 1));
            }
            in.read();
            continue;
        }
        // Span scan.
        in.read();
        std::size_t resume = in.pos;
        for (;;) {
            if (in.at_end) {
                // Unterminated: the rest of the input from the start string on, unchanged.
                r.output += input.substr(candidate_pos - 1);
                return r;
            }
            // The end text is looked for from the byte after the start text, so the two never
            // overlap: with start "ab" and end "b", "ab" is unterminated and "abb" matches whole.
            if (f(in.current) == at(end, 0)) {
                resume = in.pos;
                bool end_differs = false;
                for (std::size_t k = 1; k < end.size(); ++k) {
                    in.read();
                    if (in.at_end || f(in.current) != at(end, k)) {
                        end_differs = true;
                        break;
                    }
                }
                if (!end_differs && words && word_at(in.pos)) end_differs = true;
                if (!end_differs) {
                    // Asked only once the end is found, so an unterminated span is never offered
                    // to take.
                    if (!take || take(candidate_pos - 1)) {
                        r.output += s.replace_text;
                        ++r.replacements;
                        r.replaced.emplace_back(candidate_pos - 1, in.pos);
                    } else {
                        r.output += input.substr(candidate_pos - 1, in.pos - (candidate_pos - 1));
                    }
                    break;
                }
                // The failed comparison may have run into the end of the input; seek clears
                // at_end, and the search for the end goes on one byte after the failed place.
                in.seek(resume);
                in.read();
            } else {
                in.read();
            }
        }
        in.read();
    }
    return r;
}

}  // namespace tvr::test
