#include "engine/change_view.h"

#include <algorithm>
#include <cstring>

namespace tvr {

namespace {

constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kFirstLook = 256;

}  // namespace

bool ChangeReader::count_to(std::uint64_t to) {
    if (buffer_.size() < kChunk) buffer_.resize(kChunk);
    while (counted_to_ < to) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kChunk, to - counted_to_));
        const long long got = file_.read_at(buffer_.data(), want, counted_to_);
        if (got <= 0) return false;  // the change lies in the file: the bytes before it are there
        const std::uint8_t* const data = buffer_.data();
        const std::uint8_t* at = data;
        const std::uint8_t* const stop = data + got;
        while (const void* feed = std::memchr(at, '\n', std::size_t(stop - at))) {
            const auto* f = static_cast<const std::uint8_t*>(feed);
            ++line_feeds_;
            ends_.push_back(counted_to_ + std::uint64_t(f - data));
            if (ends_.size() > limits_.context + 1) ends_.pop_front();
            at = f + 1;
        }
        counted_to_ += std::uint64_t(got);
    }
    return true;
}

bool ChangeReader::line_end(std::uint64_t from, std::uint64_t& found, bool& at_end) {
    if (buffer_.size() < kChunk) buffer_.resize(kChunk);
    at_end = false;
    // Most lines are short: the reads start small and grow.
    std::size_t size = kFirstLook;
    for (std::uint64_t at = from; at - from < limits_.look; size = std::min(size * 4, kChunk)) {
        const long long got = file_.read_at(buffer_.data(), size, at);
        if (got < 0) return false;
        if (got == 0) {
            found = at;
            at_end = true;
            return true;
        }
        if (const void* feed = std::memchr(buffer_.data(), '\n', std::size_t(got))) {
            found = at + std::uint64_t(static_cast<const std::uint8_t*>(feed) - buffer_.data());
            return true;
        }
        at += std::uint64_t(got);
    }
    found = kNoLineEnd;
    return true;
}

bool ChangeReader::shown(std::uint64_t begin, std::uint64_t end, ShownLine& out) {
    out = ShownLine{};
    const std::uint64_t from = begin + from_;
    out.cut_before = from_ > 0 && end > begin;
    if (end != kNoLineEnd && from >= end) return true;
    std::uint64_t want = limits_.width;
    if (end != kNoLineEnd) want = std::min<std::uint64_t>(want, end - from);
    out.bytes.resize(std::size_t(want));
    const long long got = file_.read_at(reinterpret_cast<std::uint8_t*>(&out.bytes[0]), std::size_t(want), from);
    if (got < 0) return false;
    out.bytes.resize(std::size_t(got));
    // A line whose end was not looked for far enough may still end in what was read.
    const std::size_t feed = out.bytes.find('\n');
    if (feed != std::string::npos) {
        out.bytes.resize(feed);
        return true;
    }
    out.cut_after = end == kNoLineEnd ? std::uint64_t(got) == want : end > from + want;
    return true;
}

bool ChangeReader::view(std::uint64_t start, std::uint64_t end, const std::string& replacement, ChangeView& out) {
    out = ChangeView{};
    if (!count_to(start)) return false;
    out.line = line_feeds_ + 1;
    const std::uint64_t first_begin = ends_.empty() ? 0 : ends_.back() + 1;
    const std::uint64_t column = start - first_begin;
    from_ = column > limits_.lead ? column - limits_.lead : 0;

    // The lines before: those the last line feeds end, the first line of the file too
    // when every line feed before the change is still known.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;
    if (line_feeds_ == ends_.size() && !ends_.empty()) lines.push_back({0, ends_.front()});
    for (std::size_t i = 1; i < ends_.size(); ++i) lines.push_back({ends_[i - 1] + 1, ends_[i]});
    const std::size_t skip = lines.size() > limits_.context ? lines.size() - limits_.context : 0;
    for (std::size_t i = skip; i < lines.size(); ++i) {
        out.before.emplace_back();
        if (!shown(lines[i].first, lines[i].second, out.before.back())) return false;
    }

    // The lines the change touches: from the line of its first byte to that of its last.
    const std::uint64_t feeds_before = line_feeds_;
    if (!count_to(end)) return false;
    // A change that ends with a line feed joins the line after it to its last line,
    // unless the file ends there.
    std::uint64_t last_end = 0;
    bool at_file_end = false;
    if (!line_end(end, last_end, at_file_end)) return false;
    const bool ends_file = at_file_end && last_end == end && !ends_.empty() && ends_.back() == end - 1;
    if (ends_file) last_end = end - 1;
    out.removed_lines = line_feeds_ - feeds_before + (ends_file ? 0 : 1);
    std::uint64_t begin = first_begin;
    for (std::uint64_t i = 0; i < out.removed_lines && i < limits_.lines; ++i) {
        std::uint64_t line_stop = last_end;
        if (i + 1 < out.removed_lines) {
            bool unused = false;
            if (!line_end(std::max(begin, start), line_stop, unused)) return false;
        }
        out.removed.emplace_back();
        if (!shown(begin, line_stop, out.removed.back())) return false;
        if (line_stop == kNoLineEnd) break;
        begin = line_stop + 1;
    }

    // As they would be: what stands before the change on its line, the replacement,
    // and what follows the change on its last line.
    std::string text(std::size_t(start - first_begin - from_), '\0');
    if (!text.empty() &&
        file_.read_at(reinterpret_cast<std::uint8_t*>(&text[0]), text.size(), first_begin + from_) !=
            static_cast<long long>(text.size()))
        return false;
    text += replacement;
    bool rest_cut = false;
    if (last_end == kNoLineEnd || last_end > end) {
        std::uint64_t want = limits_.width;
        if (last_end != kNoLineEnd) want = std::min<std::uint64_t>(want, last_end - end);
        std::string rest(std::size_t(want), '\0');
        const long long got = file_.read_at(reinterpret_cast<std::uint8_t*>(&rest[0]), rest.size(), end);
        if (got < 0) return false;
        rest.resize(std::size_t(got));
        rest_cut = last_end == kNoLineEnd || last_end > end + want;
        text += rest;
    }
    out.added_lines = 1 + std::uint64_t(std::count(replacement.begin(), replacement.end(), '\n'));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < out.added_lines && i < limits_.lines; ++i) {
        const std::size_t feed = text.find('\n', at);
        const std::size_t stop = feed == std::string::npos ? text.size() : feed;
        ShownLine line;
        // The first line starts where the view does; every later one is cut there too.
        const std::size_t skip_bytes = i == 0 ? 0 : std::min<std::size_t>(std::size_t(from_), stop - at);
        line.cut_before = from_ > 0 && (i == 0 || stop > at);
        const std::size_t first = at + skip_bytes;
        line.bytes = text.substr(first, std::min(stop - first, limits_.width));
        line.cut_after = stop - first > limits_.width || (feed == std::string::npos && rest_cut);
        out.added.push_back(std::move(line));
        if (feed == std::string::npos) break;
        at = feed + 1;
    }

    // The lines after the change's last.
    if (at_file_end || last_end == kNoLineEnd) return true;
    begin = last_end + 1;
    for (std::size_t i = 0; i < limits_.context; ++i) {
        std::uint64_t stop = 0;
        bool file_ends = false;
        if (!line_end(begin, stop, file_ends)) return false;
        if (file_ends && stop == begin) break;  // no line after the last line feed
        out.after.emplace_back();
        if (!shown(begin, stop, out.after.back())) return false;
        if (file_ends || stop == kNoLineEnd) break;
        begin = stop + 1;
    }
    return true;
}

}  // namespace tvr
