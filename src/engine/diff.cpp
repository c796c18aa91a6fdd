#include "engine/diff.h"

#include <cstring>

namespace tvr {

namespace {

constexpr std::size_t kChunk = 64 << 10;  // the old file is scanned for line ends this much at a time
constexpr std::uint64_t kContext = 3;     // lines of context around each change

// The end of the line of text that begins at `at`: past its line feed, or the text's end.
std::size_t line_stop(const std::string& text, std::size_t at) {
    const std::size_t feed = text.find('\n', at);
    return feed == std::string::npos ? text.size() : feed + 1;
}

// The start of the line of text that ends at `end` (past its line feed, or the text's end).
std::size_t line_begin(const std::string& text, std::size_t end) {
    if (end < 2) return 0;
    const std::size_t feed = text.rfind('\n', end - 2);
    return feed == std::string::npos ? 0 : feed + 1;
}

// Whether the lines of a and b from their starts to their stops are the same bytes.
bool same_line(const std::string& a, std::size_t a_at, std::size_t a_stop, const std::string& b, std::size_t b_at,
               std::size_t b_stop) {
    return a_stop - a_at == b_stop - b_at && a.compare(a_at, a_stop - a_at, b, b_at, b_stop - b_at) == 0;
}

// The length of the UTF-8 character at `at` when it is a valid one and no C1 control
// (U+0080-U+009F), else 0. Overlong forms, surrogates and code points past U+10FFFF
// are not valid.
std::size_t utf8_character(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return std::uint8_t(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t extra = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        if (lead == 0xC2) low = 0xA0;  // C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + extra >= text.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if (byte(at + k) < low || byte(at + k) > high) return 0;
        low = 0x80;
        high = 0xBF;
    }
    return extra + 1;
}

// "l,n" as diff -u writes a side of a hunk: n left out when it is 1, and an empty side
// numbered by the line before it.
std::string range_text(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return std::to_string(first - 1) + ",0";
    if (count == 1) return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(count);
}

}  // namespace

std::string diff_name(const std::string& side, const std::string& path) {
    const std::string name = side + path;
    std::string quoted = "\"";
    bool quote = !name.empty() && name.back() == ' ';  // patch would drop a space at the end
    for (std::size_t i = 0; i < name.size();) {
        const std::uint8_t b = std::uint8_t(name[i]);
        const std::size_t character = b >= 0x80 ? utf8_character(name, i) : b >= 0x20 && b < 0x7F ? 1 : 0;
        if (character > 0 && b != '"' && b != '\\') {
            quoted.append(name, i, character);
            i += character;
            continue;
        }
        quote = true;
        ++i;
        quoted += '\\';
        if (b >= 0x07 && b <= 0x0D) {
            quoted += "abtnvfr"[b - 0x07];
        } else if (b == '"' || b == '\\') {
            quoted += char(b);
        } else {
            quoted += char('0' + (b >> 6));
            quoted += char('0' + ((b >> 3) & 7));
            quoted += char('0' + (b & 7));
        }
    }
    return quote ? quoted + '"' : name;
}

std::string diff_file_name(const std::string& side, const std::string& path) {
    const std::string name = diff_name(side, path);
    return name.front() != '"' && name.find(' ') != std::string::npos ? name + '\t' : name;
}

std::string diff_bytes(const DiffText& text) {
    std::string out;
    std::size_t at = 0;
    for (const DiffText::Line& line : text.lines) {
        const std::string bytes = text.bytes.substr(at, line.size);
        at += line.size;
        switch (line.kind) {
        case DiffText::OldName:
            out += "--- " + bytes;
            break;
        case DiffText::NewName:
            out += "+++ " + bytes;
            break;
        case DiffText::Hunk:
            out += "@@ " + bytes + " @@";
            break;
        case DiffText::Context:
            out += " " + bytes;
            break;
        case DiffText::Removed:
            out += "-" + bytes;
            break;
        case DiffText::Added:
            out += "+" + bytes;
            break;
        case DiffText::NoNewline:
            out += "\\ No newline at end of file";
            break;
        case DiffText::Binary:
            out += "Binary files " + diff_name("a/", bytes) + " and " + diff_name("b/", bytes) + " differ";
            break;
        case DiffText::Differs:
            out += "Files " + diff_name("a/", bytes) + " and " + diff_name("b/", bytes) + " differ";
            break;
        }
        out += '\n';
    }
    return out;
}

bool looks_binary(const std::uint8_t* head, std::size_t size) {
    return std::memchr(head, 0, size < kBinaryLook ? size : kBinaryLook) != nullptr;
}

DiffBuilder::DiffBuilder(OldBytes& old, const std::string& replacement, const std::string& path,
                         std::size_t most_hunk, std::function<void(DiffText&)> hunk_done)
    : old_(old), replacement_(replacement), path_(path), most_hunk_(most_hunk), hunk_done_(std::move(hunk_done)) {}

// The end of the line that holds the byte at offset (after its line feed, or the file's
// end); the file's end itself when offset is there.
bool DiffBuilder::line_end(std::uint64_t offset, std::uint64_t& end) {
    std::uint64_t at = offset;
    for (;;) {
        if (at < chunk_at_ || at >= chunk_at_ + chunk_size_) {
            if (eof_ && at >= size_seen_) {
                end = at;
                return true;
            }
            // Most files a diff looks at have no change: their chunk is never needed.
            if (chunk_.empty()) chunk_.resize(kChunk);
            const long long n = old_.read_at(chunk_.data(), chunk_.size(), at);
            if (n < 0) {
                read_failed_ = true;
                return false;
            }
            chunk_at_ = at;
            chunk_size_ = std::size_t(n);
            if (n == 0) {
                eof_ = true;
                size_seen_ = at;
                end = at;
                return true;
            }
        }
        const std::size_t from = std::size_t(at - chunk_at_);
        const void* feed = std::memchr(chunk_.data() + from, '\n', chunk_size_ - from);
        if (feed) {
            end = chunk_at_ + std::uint64_t(static_cast<const std::uint8_t*>(feed) - chunk_.data()) + 1;
            return true;
        }
        at = chunk_at_ + chunk_size_;
    }
}

bool DiffBuilder::read_range(std::uint64_t from, std::uint64_t to, std::string& into) {
    if (to - from > most_hunk_) {
        too_long_ = true;
        return false;
    }
    into.resize(std::size_t(to - from));
    std::size_t done = 0;
    while (done < into.size()) {
        const long long n =
            old_.read_at(reinterpret_cast<std::uint8_t*>(&into[done]), into.size() - done, from + done);
        if (n <= 0) {
            read_failed_ = true;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool DiffBuilder::pass_lines_to(std::uint64_t offset) {
    while (scan_ < offset) {
        std::uint64_t end = 0;
        if (!line_end(scan_, end)) return false;
        if (end == scan_ || end > offset) break;  // the file's end, or the line holding offset
        if (!take_unchanged(scan_, end)) return false;
        scan_ = end;
        ++line_;
    }
    return true;
}

bool DiffBuilder::take_unchanged(std::uint64_t start, std::uint64_t end) {
    if (in_hunk_ && gap_ < kContext) {
        std::string line;
        if (!read_range(start, end, line)) return false;
        add_context(std::move(line));
        ++gap_;
        return true;
    }
    before_.emplace_back(start, end);
    if (before_.size() > kContext) before_.pop_front();
    // Past twice the context, the next change gets a hunk of its own.
    if (in_hunk_ && ++gap_ > 2 * kContext) close_hunk();
    return true;
}

void DiffBuilder::add_context(std::string line) {
    end_run();
    add_line(hunk_, DiffText::Context, line.data(), line.size());
    ++old_count_;
    ++new_count_;
}

// One line of the hunk, as long as the hunk and the lines waiting to join it stay
// within their bound; one without its line feed is marked so.
void DiffBuilder::add_line(DiffText& into, DiffText::Kind kind, const char* text, std::size_t size) {
    if (hunk_.bytes.size() + added_.bytes.size() + size > most_hunk_) {
        too_long_ = true;
        return;
    }
    const bool fed = size > 0 && text[size - 1] == '\n';
    into.add(kind, text, fed ? size - 1 : size);
    if (!fed) into.add(DiffText::NoNewline, "", 0);
}

// The run of changed lines is over: its added lines follow its removed ones.
void DiffBuilder::end_run() {
    hunk_.bytes += added_.bytes;
    hunk_.lines.insert(hunk_.lines.end(), added_.lines.begin(), added_.lines.end());
    added_.clear();
}

void DiffBuilder::take(const ReplacedBatch& batch) {
    for (std::size_t i = 0; i < batch.count && !too_long_ && !read_failed_; ++i) {
        const std::uint64_t start = batch.start(i), end = batch.end(i);
        const std::string* const with = batch.replacement(i) ? batch.replacement(i) : &replacement_;
        if (!in_region_ || start >= region_.end) {
            close_region();
            if (too_long_ || !pass_lines_to(start)) return;
            in_region_ = true;
            region_ = Region{};
            region_.start = scan_;
            region_line_ = line_;
            tail_ = Tail::None;
        }
        const std::uint64_t before = region_.replaced.empty() ? region_.start : region_.replaced.back().second;
        if (start > before) {
            tail_ = Tail::OldByte;
            tail_at_ = start;
        }
        if (!with->empty()) tail_ = Tail::Replacement;
        region_.replaced.push_back({start, end, with});
        // A replacement that ends before the region's end lies on the region's last line,
        // whose end is known: looking for it again for every match on a long line would
        // read the rest of that line as often.
        std::uint64_t line_stop = region_.end;
        if (end > region_.end && !line_end(end - 1, line_stop)) return;
        // A replacement that takes a line's feed away, with something left on the line,
        // joins the next line to it: that line belongs to the change too.
        if (line_stop == end && ends_inside_a_line() && !line_end(end, line_stop)) return;
        if (line_stop > region_.end) region_.end = line_stop;
        if (region_.end - region_.start > most_hunk_) too_long_ = true;
    }
}

bool DiffBuilder::ends_inside_a_line() {
    switch (tail_) {
    case Tail::None:
        return false;
    case Tail::Replacement:  // the last non-empty replacement
        for (auto r = region_.replaced.rbegin(); r != region_.replaced.rend(); ++r)
            if (!r->with->empty()) return r->with->back() != '\n';
        return false;
    case Tail::OldByte:
        break;
    }
    std::uint8_t byte = 0;
    if (tail_at_ - 1 >= chunk_at_ && tail_at_ - 1 < chunk_at_ + chunk_size_) {
        byte = chunk_[std::size_t(tail_at_ - 1 - chunk_at_)];
    } else if (old_.read_at(&byte, 1, tail_at_ - 1) != 1) {
        read_failed_ = true;
        return false;
    }
    return byte != '\n';
}

// The change of the region's lines: lines that it leaves as they were at its start and
// at its end (a line end added behind a line, say) are unchanged ones, as diff -u finds
// them; the others are removed and then added.
void DiffBuilder::close_region() {
    if (!in_region_ || too_long_ || read_failed_) return;
    in_region_ = false;
    std::string old_text;
    if (!read_range(region_.start, region_.end, old_text)) return;
    std::string new_text;
    std::uint64_t at = region_.start;
    for (const auto& r : region_.replaced) {
        new_text.append(old_text, std::size_t(at - region_.start), std::size_t(r.first - at));
        new_text += *r.with;
        at = r.second;
        // Longer replacements make more text than the old lines held; still no more than a hunk.
        if (new_text.size() > most_hunk_) {
            too_long_ = true;
            return;
        }
    }
    new_text.append(old_text, std::size_t(at - region_.start), std::string::npos);
    std::uint64_t old_lines = 0;
    // The lines alike at the start: unchanged.
    std::size_t old_at = 0, new_at = 0;
    while (old_at < old_text.size() && new_at < new_text.size() && !too_long_ && !read_failed_) {
        const std::size_t old_stop = line_stop(old_text, old_at), new_stop = line_stop(new_text, new_at);
        if (!same_line(old_text, old_at, old_stop, new_text, new_at, new_stop)) break;
        take_unchanged(region_.start + old_at, region_.start + old_stop);
        old_at = old_stop;
        new_at = new_stop;
        ++old_lines;
    }
    // The lines alike at the end, short of those.
    std::size_t old_end = old_text.size(), new_end = new_text.size();
    while (old_end > old_at && new_end > new_at) {
        const std::size_t old_begin = line_begin(old_text, old_end), new_begin = line_begin(new_text, new_end);
        if (!same_line(old_text, old_begin, old_end, new_text, new_begin, new_end)) break;
        old_end = old_begin;
        new_end = new_begin;
    }
    if (old_at < old_end || new_at < new_end) {
        // The unchanged lines right above: context, or all the lines since the change before.
        std::vector<std::string> above;
        for (const auto& spot : before_) {
            std::string line;
            if (!read_range(spot.first, spot.second, line)) return;
            above.push_back(std::move(line));
        }
        before_.clear();
        if (!in_hunk_) {
            in_hunk_ = true;
            hunk_old_ = region_line_ + old_lines - above.size();
            hunk_new_ = std::uint64_t(std::int64_t(hunk_old_) + shift_);
            old_count_ = new_count_ = 0;
        }
        for (std::string& line : above) add_context(std::move(line));
        std::uint64_t removed = 0, added = 0;
        for (std::size_t i = old_at; i < old_end; i = line_stop(old_text, i), ++removed)
            add_line(hunk_, DiffText::Removed, old_text.data() + i, line_stop(old_text, i) - i);
        for (std::size_t i = new_at; i < new_end; i = line_stop(new_text, i), ++added)
            add_line(added_, DiffText::Added, new_text.data() + i, line_stop(new_text, i) - i);
        old_count_ += removed;
        new_count_ += added;
        shift_ += std::int64_t(added) - std::int64_t(removed);
        old_lines += removed;
        gap_ = 0;
    }
    for (std::size_t i = old_end; i < old_text.size() && !too_long_ && !read_failed_; i = line_stop(old_text, i)) {
        take_unchanged(region_.start + i, region_.start + line_stop(old_text, i));
        ++old_lines;
    }
    scan_ = region_.end;
    line_ = region_line_ + old_lines;
}

void DiffBuilder::close_hunk() {
    if (!in_hunk_) return;
    in_hunk_ = false;
    end_run();
    if (too_long_) return;
    DiffText out;
    if (!named_) {
        out.add(DiffText::OldName, diff_file_name("a/", path_));
        out.add(DiffText::NewName, diff_file_name("b/", path_));
        named_ = true;
    }
    out.add(DiffText::Hunk, "-" + range_text(hunk_old_, old_count_) + " +" + range_text(hunk_new_, new_count_));
    out.bytes += hunk_.bytes;
    out.lines.insert(out.lines.end(), hunk_.lines.begin(), hunk_.lines.end());
    hunk_.clear();
    hunk_done_(out);
}

bool DiffBuilder::finish() {
    close_region();
    // The context after the last change.
    while (in_hunk_ && gap_ < kContext && !too_long_ && !read_failed_) {
        std::uint64_t end = 0;
        if (!line_end(scan_, end) || end == scan_) break;
        if (!take_unchanged(scan_, end)) break;
        scan_ = end;
        ++line_;
    }
    close_hunk();
    return !read_failed_;
}

}  // namespace tvr
