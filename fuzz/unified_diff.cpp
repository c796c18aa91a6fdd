#include "unified_diff.h"

#include <cstdint>

namespace tvr::fuzz {

namespace {

const char kNoNewline[] = "\\ No newline at end of file";

// The lines of text, each with its line feed; the last one may have none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t feed = text.find('\n', at);
        feed = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(at, feed - at));
        at = feed;
    }
    return lines;
}

// A name as a header gives it: as it is up to a tab (after which patch and git read a
// time or nothing), or in double quotes with C escapes (a letter, or three octal digits).
bool unquote(const std::string& field, std::string& name) {
    name.clear();
    if (field.empty() || field[0] != '"') {
        name = field.substr(0, field.find('\t'));
        return !name.empty();
    }
    static const std::string kLetters = "abtnvfr\"\\", kBytes = "\a\b\t\n\v\f\r\"\\";
    for (std::size_t i = 1; i < field.size(); ++i) {
        if (field[i] == '"') return i + 1 == field.size();
        if (field[i] != '\\') {
            name += field[i];
            continue;
        }
        if (++i == field.size()) return false;
        const std::size_t letter = kLetters.find(field[i]);
        if (letter != std::string::npos) {
            name += kBytes[letter];
            continue;
        }
        if (i + 2 >= field.size() || field[i] < '0' || field[i] > '3') return false;
        int value = 0;
        for (const std::size_t end = i + 3; i < end; ++i) {
            if (field[i] < '0' || field[i] > '7') return false;
            value = value * 8 + (field[i] - '0');
        }
        --i;
        name += char(value);
    }
    return false;  // no closing quote
}

// A decimal number at text[at], without a sign or a leading zero.
bool number(const std::string& text, std::size_t& at, std::uint64_t& value) {
    const std::size_t from = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + std::uint64_t(text[at++] - '0');
    }
    return at > from && (text[from] != '0' || at == from + 1);
}

// One side of a hunk header: sign, its first line, and its count unless that is 1.
bool side(const std::string& text, std::size_t& at, char sign, std::uint64_t& first, std::uint64_t& count) {
    if (at >= text.size() || text[at++] != sign || !number(text, at, first)) return false;
    count = 1;
    if (at >= text.size() || text[at] != ',') return true;
    ++at;
    return number(text, at, count);
}

// "@@ -a,b +c,d @@", nothing after it.
bool hunk_header(const std::string& line, std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
    if (line.compare(0, 3, "@@ ") != 0) return false;
    std::size_t at = 3;
    if (!side(line, at, '-', a, b) || line.compare(at, 1, " ") != 0) return false;
    ++at;
    return side(line, at, '+', c, d) && line.compare(at, std::string::npos, " @@") == 0;
}

class Applier {
public:
    Applier(const std::string& old, AppliedDiff& applied, std::string& why)
        : old_(lines_of(old)), applied_(applied), why_(why) {}
    bool apply(const std::string& diff);

private:
    bool fail(const char* what) {
        why_ = std::string(what) + " (at line " + std::to_string(line_) + " of the diff)";
        return false;
    }
    bool header(const char* prefix, std::string& name);
    bool hunk();
    bool copy_to(std::uint64_t index);
    bool emit(const std::string& line);

    const std::vector<std::string> old_;
    AppliedDiff& applied_;
    std::string& why_;
    std::vector<std::string> diff_;  // its lines, without their line feeds
    std::size_t line_ = 0;           // the next line of the diff to read
    std::uint64_t taken_ = 0;        // old lines dealt with
    std::uint64_t made_ = 0;         // new lines made
    bool closed_ = false;            // the new file ends in a line without a line feed
};

bool Applier::apply(const std::string& diff) {
    applied_ = AppliedDiff{};
    if (!diff.empty()) {
        if (diff.back() != '\n') return fail("the last line has no line feed");
        for (std::size_t at = 0; at < diff.size();) {
            const std::size_t feed = diff.find('\n', at);
            diff_.push_back(diff.substr(at, feed - at));
            at = feed + 1;
        }
        if (!header("--- ", applied_.old_name) || !header("+++ ", applied_.new_name)) return false;
        if (line_ == diff_.size()) return fail("no hunk");
        while (line_ < diff_.size())
            if (!hunk()) return false;
    }
    return copy_to(old_.size());
}

bool Applier::header(const char* prefix, std::string& name) {
    if (line_ == diff_.size()) return fail("a header is missing");
    const std::string& line = diff_[line_++];
    if (line.compare(0, 4, prefix) != 0) return fail("not the header looked for");
    if (!unquote(line.substr(4), name)) return fail("a malformed name");
    return true;
}

bool Applier::hunk() {
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    const std::string& header = diff_[line_++];
    if (!hunk_header(header, a, b, c, d)) return fail("not a hunk header");
    AppliedHunk h;
    h.text = header.size() + 1;
    // A side with lines is numbered by its first; one without, by the line before it.
    if ((b > 0 && a == 0) || (d > 0 && c == 0)) return fail("a side begins at line 0");
    const std::uint64_t old_at = b > 0 ? a - 1 : a, new_at = d > 0 ? c - 1 : c;
    if (old_at < taken_) return fail("a hunk before the end of the one before");
    if (old_at > old_.size()) return fail("a hunk past the end of the file");
    if (!copy_to(old_at)) return false;
    if (new_at != made_) return fail("the new side does not begin where the lines before put it");
    std::uint64_t old_seen = 0, new_seen = 0;
    while (old_seen < b || new_seen < d) {
        if (line_ == diff_.size()) return fail("the hunk ends before its counts");
        const std::string& line = diff_[line_++];
        h.text += line.size() + 1;
        const char kind = line.empty() ? '\0' : line[0];
        if (kind != ' ' && kind != '-' && kind != '+') return fail("not a line of a hunk");
        std::string text = line.substr(1);
        h.body += text.size();
        const bool marked = line_ < diff_.size() && !diff_[line_].empty() && diff_[line_][0] == '\\';
        if (marked) {
            if (diff_[line_] != kNoNewline) return fail("a malformed mark");
            h.text += diff_[line_++].size() + 1;
        } else {
            text += '\n';
        }
        if (kind != '+') {
            if (++old_seen > b) return fail("more old lines than the header says");
            if (taken_ == old_.size() || old_[taken_] != text) return fail("a line that is not the file's");
            ++taken_;
        }
        if (kind != '-') {
            if (++new_seen > d) return fail("more new lines than the header says");
            if (!emit(text)) return false;
        }
        h.removed += kind == '-';
        h.added += kind == '+';
    }
    applied_.hunks.push_back(h);
    return true;
}

// The old file's lines up to index go into the new one as they are.
bool Applier::copy_to(std::uint64_t index) {
    while (taken_ < index)
        if (!emit(old_[taken_++])) return false;
    return true;
}

bool Applier::emit(const std::string& line) {
    if (closed_) return fail("text after a line without a line feed");
    if (line.empty()) return fail("an empty line without a line feed");
    applied_.result += line;
    ++made_;
    closed_ = line.back() != '\n';
    return true;
}

}  // namespace

bool apply_unified_diff(const std::string& old, const std::string& diff, AppliedDiff& applied, std::string& why) {
    return Applier(old, applied, why).apply(diff);
}

}  // namespace tvr::fuzz
