#include "support/reference_rewriter.h"

namespace tvr::test {

namespace {

// A stream over a string with the end-of-input state of a buffered file.
struct Stream {
    const std::string& data;
    std::size_t pos = 0;
    bool at_end = false;
    unsigned char current = 0;

    void read() {
        if (pos >= data.size()) {
            at_end = true;
            return;
        }
        current = static_cast<unsigned char>(data[pos++]);
    }
    void seek(std::size_t p) {
        pos = p;
        at_end = false;
    }
};

}  // namespace

ReferenceResult reference_rewrite(const std::string& input, const RunSettings& s) {
    const bool fold = s.case_insensitive != 0;
    auto f = [fold](unsigned char b) -> unsigned char { return (fold && b >= 'a' && b <= 'z') ? b - 0x20 : b; };
    const std::string& start = s.search_start;
    const std::string& end = s.search_end;
    const auto at = [](const std::string& t, std::size_t i) { return static_cast<unsigned char>(t[i]); };
    // The whole-word test looks at input bytes by their offset; outside the input there
    // is no word byte.
    const auto word_at = [&input](std::size_t i) {
        if (i >= input.size()) return false;
        const unsigned char b = static_cast<unsigned char>(input[i]);
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
    };
    const bool words = s.whole_words != 0;
    ReferenceResult r;
    Stream in{input};
    in.read();
    while (!in.at_end) {
        if (f(in.current) != at(start, 0)) {
            r.output += char(in.current);
            in.read();
            continue;
        }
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
            const bool word_before = candidate_pos >= 2 && word_at(candidate_pos - 2);
            differs = word_before || (!s.span_mode && word_at(in.pos));
        }
        if (differs) {
            r.output += char(candidate_first);
            in.seek(candidate_pos);
            in.read();
            continue;
        }
        if (!s.span_mode) {
            r.output += s.replace_text;
            ++r.replacements;
            r.replaced.emplace_back(candidate_pos - 1, in.pos);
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
                    r.output += s.replace_text;
                    ++r.replacements;
                    r.replaced.emplace_back(candidate_pos - 1, in.pos);
                    break;
                }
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
