// One change as a review of each change shows it: the line it begins on, up to three
// lines before and after it, and the lines it touches as they are and as they would be.
// The lines are read from the file at offsets, as the changes come in the file's order,
// so that the lines are counted once however many changes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/diff.h"

namespace tvr {

// The part of a line that is shown, without its line feed. A long line is shown
// around its change: every line of a view is cut at the same column, so the lines stay
// one under the other.
struct ShownLine {
    std::string bytes;
    bool cut_before = false;  // the line has bytes before the part shown...
    bool cut_after = false;   // ...and after it
    bool operator==(const ShownLine& o) const {
        return bytes == o.bytes && cut_before == o.cut_before && cut_after == o.cut_after;
    }
};

struct ChangeView {
    std::uint64_t line = 0;          // the line the change begins on, from 1
    std::vector<ShownLine> before;   // up to three lines before its first line
    std::vector<ShownLine> removed;  // the first lines it touches, as they are...
    std::uint64_t removed_lines = 0;  // ...of so many
    std::vector<ShownLine> added;    // the first lines as they would be...
    std::uint64_t added_lines = 0;    // ...of so many
    std::vector<ShownLine> after;    // up to three lines after its last
};

// How much of a change is shown.
struct ViewLimits {
    std::size_t context = 3;     // lines before and after
    std::size_t lines = 6;       // lines of each side of the change
    std::size_t lead = 32;       // bytes shown before the change on its line, at least
    std::size_t width = 320;     // bytes shown of each line
    std::size_t look = 1 << 20;  // bytes looked through for the end of a line after the change
};

class ChangeReader {
public:
    explicit ChangeReader(OldBytes& file, ViewLimits limits = {}) : file_(file), limits_(limits) {}

    // The view of the change that replaces the bytes [start, end) by replacement; each
    // change comes after the one before. False when the file could not be read.
    bool view(std::uint64_t start, std::uint64_t end, const std::string& replacement, ChangeView& out);

private:
    // Counts the lines up to offset `to`, keeping where the last lines ended.
    bool count_to(std::uint64_t to);
    // The offset of the first line feed at or after `from`, looking through at most
    // limits_.look bytes: the end of the file when it ends first (then at_end), and
    // kNoLineEnd when the limit comes first.
    bool line_end(std::uint64_t from, std::uint64_t& found, bool& at_end);
    // The part of the line [begin, end) that the view shows, from its column from_ on;
    // end is kNoLineEnd when the line's end was not found.
    bool shown(std::uint64_t begin, std::uint64_t end, ShownLine& out);

    OldBytes& file_;
    const ViewLimits limits_;
    std::uint64_t counted_to_ = 0;
    std::uint64_t line_feeds_ = 0;    // before counted_to_
    std::deque<std::uint64_t> ends_;  // the offsets of the last line feeds before counted_to_
    std::uint64_t from_ = 0;          // the column the view of the change at hand starts at
    std::vector<std::uint8_t> buffer_;
};

constexpr std::uint64_t kNoLineEnd = ~std::uint64_t(0);

}  // namespace tvr
