#include "engine/diff.h"

#include <cstring>

namespace tvr {

namespace {

constexpr std::size_t kChunk = 64 << 10;  // the old file is scanned for line ends this much at a time
constexpr std::uint64_t kContext = 3;     // lines of context around each change

// The number of lines in text: its line feeds, and a last line without one.
std::uint64_t count_lines(const std::string& text) {
    std::uint64_t n = 0;
    for (const char c : text) n += c == '\n';
    if (!text.empty() && text.back() != '\n') ++n;
    return n;
}

// "l,n" as diff -u writes a side of a hunk: n left out when it is 1, and an empty side
// numbered by the line before it.
std::string range_text(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return std::to_string(first - 1) + ",0";
    if (count == 1) return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(count);
}

}  // namespace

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
            out += "Binary files a/" + bytes + " and b/" + bytes + " differ";
            break;
        case DiffText::Differs:
            out += "Files a/" + bytes + " and b/" + bytes + " differ";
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
    : old_(old), replacement_(replacement), path_(path), most_hunk_(most_hunk), hunk_done_(std::move(hunk_done)),
      chunk_(kChunk) {}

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
    const bool fed = !line.empty() && line.back() == '\n';
    if (fed) line.pop_back();
    add(DiffText::Context, line.data(), line.size());
    if (!fed) add(DiffText::NoNewline, "", 0);
    ++old_count_;
    ++new_count_;
}

void DiffBuilder::add(DiffText::Kind kind, const char* text, std::size_t size) {
    if (hunk_.bytes.size() + size > most_hunk_) {
        too_long_ = true;
        return;
    }
    hunk_.add(kind, text, size);
}

// Each line of text as a line of kind, the last one marked when it has no line feed.
void DiffBuilder::add_lines(DiffText::Kind kind, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t feed = text.find('\n', at);
        if (feed == std::string::npos) {
            add(kind, text.data() + at, text.size() - at);
            add(DiffText::NoNewline, "", 0);
            return;
        }
        add(kind, text.data() + at, feed - at);
        at = feed + 1;
    }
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
        std::uint64_t line_stop = 0;
        if (!line_end(end - 1, line_stop)) return;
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
    }
    new_text.append(old_text, std::size_t(at - region_.start), std::string::npos);
    const std::uint64_t old_lines = count_lines(old_text);
    if (new_text == old_text) {
        // Replaced by the same bytes: nothing changes, and its lines are unchanged ones.
        for (std::size_t i = 0; i < old_text.size() && !too_long_;) {
            std::size_t feed = old_text.find('\n', i);
            feed = feed == std::string::npos ? old_text.size() : feed + 1;
            take_unchanged(region_.start + i, region_.start + feed);
            i = feed;
        }
        scan_ = region_.end;
        line_ = region_line_ + old_lines;
        return;
    }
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
        hunk_old_ = region_line_ - above.size();
        hunk_new_ = std::uint64_t(std::int64_t(hunk_old_) + shift_);
        old_count_ = new_count_ = 0;
    }
    for (std::string& line : above) add_context(std::move(line));
    add_lines(DiffText::Removed, old_text);
    add_lines(DiffText::Added, new_text);
    const std::uint64_t new_lines = count_lines(new_text);
    old_count_ += old_lines;
    new_count_ += new_lines;
    shift_ += std::int64_t(new_lines) - std::int64_t(old_lines);
    gap_ = 0;
    scan_ = region_.end;
    line_ = region_line_ + old_lines;
}

void DiffBuilder::close_hunk() {
    if (!in_hunk_) return;
    in_hunk_ = false;
    if (too_long_) return;
    DiffText out;
    if (!named_) {
        out.add(DiffText::OldName, "a/" + path_);
        out.add(DiffText::NewName, "b/" + path_);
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
