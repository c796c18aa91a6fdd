#include "screen/review.h"

#include <algorithm>
#include <vector>

#include "kit/data_cells.h"
#include "kit/kit.h"
#include "screen/prompt.h"

namespace tvr {

namespace {

// The colours of the review window: blue, so that it stands apart from the red work
// window; a monochrome display shows them bright white on black, the marks still apart.
constexpr std::uint8_t kReviewAttr = 0x1F;
constexpr std::uint8_t kReviewCaptionAttr = 0x1E;
constexpr std::uint8_t kReviewPathAttr = 0x1E;
constexpr std::uint8_t kReviewContextAttr = 0x17;
constexpr std::uint8_t kReviewRemovedAttr = 0x1C;
constexpr std::uint8_t kReviewAddedAttr = 0x1A;
constexpr std::uint8_t kReviewKeysAttr = 0x1B;

constexpr int kInteriorWidth = kReviewRight - kReviewLeft - 1;  // 78
const char* const kCutBefore = "\xAE";  // «
const char* const kCutAfter = "\xAF";   // »

// One row of a hunk: a line, or how many more lines a side has than it shows.
struct HunkRow {
    char mark;
    const ShownLine* line;  // null for the count
    std::uint64_t more = 0;
};

std::string more_lines(std::uint64_t more) { return "... " + std::to_string(more) + " more line" + (more == 1 ? "" : "s"); }

// The rows of one side of the change within room rows (at least 2): its lines, and when
// they do not all fit, as many as leave a row for the count of the rest.
void add_side(std::vector<HunkRow>& rows, char mark, const std::vector<ShownLine>& lines, std::uint64_t total,
              std::size_t room) {
    const std::size_t kept = std::size_t(std::min<std::uint64_t>(total, lines.size()));
    if (kept == total && kept <= room) {
        for (std::size_t i = 0; i < kept; ++i) rows.push_back({mark, &lines[i]});
        return;
    }
    const std::size_t shown = std::min(kept, room - 1);
    for (std::size_t i = 0; i < shown; ++i) rows.push_back({mark, &lines[i]});
    rows.push_back({mark, nullptr, total - shown});
}

// The rows a side takes at most: its lines, or its first lines and the count.
std::size_t side_rows(const std::vector<ShownLine>& lines, std::uint64_t total) {
    const std::size_t kept = std::size_t(std::min<std::uint64_t>(total, lines.size()));
    return kept == total ? kept : kept + 1;
}

// The hunk's rows in at most `most` rows: the context comes whole; the two sides of the
// change share what is left, each at least two rows.
std::vector<HunkRow> hunk_rows(const ChangeView& view, std::size_t most) {
    std::vector<HunkRow> rows;
    for (const ShownLine& line : view.before) rows.push_back({' ', &line});
    const std::size_t room = most - view.before.size() - view.after.size();
    const std::size_t removed = side_rows(view.removed, view.removed_lines);
    const std::size_t added = side_rows(view.added, view.added_lines);
    const std::size_t removed_room = std::min(removed, std::max(room / 2, room > added ? room - added : 0));
    add_side(rows, '-', view.removed, view.removed_lines, std::max<std::size_t>(removed_room, 2));
    const std::size_t used = rows.size() - view.before.size();
    add_side(rows, '+', view.added, view.added_lines, std::max<std::size_t>(room > used ? room - used : 0, 2));
    for (const ShownLine& line : view.after) rows.push_back({' ', &line});
    return rows;
}

std::uint8_t row_attr(char mark) {
    return mark == '-' ? kReviewRemovedAttr : mark == '+' ? kReviewAddedAttr : kReviewContextAttr;
}

// The path and line number; a path too long for the row shows its end.
void draw_path_row(Kit& kit, const std::string& path, std::uint64_t line) {
    const std::string where = ":" + std::to_string(line);
    const std::vector<DataCell> cells = data_cells(path, kit.utf8);
    const std::size_t room = std::size_t(kInteriorWidth) - where.size();
    MarkedText text;
    if (cells.size() > room) {
        const std::size_t first = cells.size() - (room - 1);
        text.text(kCutBefore).data(path.substr(cells[first].start));
    } else {
        text.data(path);
    }
    window_put_row(kit, 0, 0, kReviewPathAttr, text.text(where));
}

void draw_hunk_row(Kit& kit, int row, const HunkRow& h) {
    const std::uint8_t attr = row_attr(h.mark);
    MarkedText text(std::string(1, h.mark));
    if (!h.line) {
        window_put_row(kit, row, 0, attr, text.text(more_lines(h.more)));
        return;
    }
    if (h.line->cut_before) text.text(kCutBefore);
    text.data(h.line->bytes);
    const std::size_t cells = 1 + (h.line->cut_before ? 1 : 0) + data_cells(h.line->bytes, kit.utf8).size();
    window_put_row(kit, row, 0, attr, text);
    if (h.line->cut_after || cells > std::size_t(kInteriorWidth))
        window_put_row(kit, row, kInteriorWidth - 1, attr, kCutAfter);
}

}  // namespace

std::optional<ReviewAnswer> review_key_answer(std::uint16_t key) {
    switch (key & 0xFF) {
    case 'y':
        return ReviewAnswer::Take;
    case 'n':
        return ReviewAnswer::Leave;
    case 'a':
        return ReviewAnswer::TakeFile;
    case 'd':
        return ReviewAnswer::LeaveFile;
    case 'A':
        return ReviewAnswer::TakeAll;
    case 'q':
        return ReviewAnswer::Stop;
    default:
        return std::nullopt;
    }
}

std::optional<ReviewAnswer> review_line_answer(const std::string& line) {
    if (line.size() != 1) return std::nullopt;
    return review_key_answer(std::uint8_t(line[0]));
}

void show_review_window(Screen& screen, const std::string& path, const ChangeView& view) {
    Kit& kit = screen.kit;
    if (!open_window(kit, kReviewTop, kReviewLeft, kReviewBottom, kReviewRight, 0, kReviewAttr, kReviewAttr))
        fail_run(screen, FailKind::Box, "Can't open review window.  Try using line mode.");
    set_window_title(kit, "[Review]", 2, kReviewCaptionAttr);
    draw_path_row(kit, path, view.line);
    const std::vector<HunkRow> rows = hunk_rows(view, std::size_t(kReviewRows));
    for (std::size_t i = 0; i < rows.size() && i < std::size_t(kReviewRows); ++i)
        draw_hunk_row(kit, int(i) + 1, rows[i]);
    window_put_row(kit, kReviewRows + 1, 0, kReviewKeysAttr, kReviewKeys);
}

ReviewAnswer ask_on_screen(Screen& screen, const std::string& path, const ChangeView& view) {
    Kit& kit = screen.kit;
    show_review_window(screen, path, view);
    for (;;) {
        const std::uint16_t key = read_key(kit);
        if ((key & 0xFF) == 27) finish_run(screen, EndReason::Normal);
        if (const std::optional<ReviewAnswer> answer = review_key_answer(key)) {
            close_window(kit);
            return *answer;
        }
    }
}

MarkedText review_hunk(const std::string& path, const ChangeView& view, bool colour) {
    const auto paint = [colour](const char* code) { return std::string(colour ? code : ""); };
    const std::string bold = paint("\x1b[1m"), red = paint("\x1b[31m"), green = paint("\x1b[32m"),
                      reset = paint("\x1b[m");
    MarkedText out;
    out.text(bold).data(path).text(":" + std::to_string(view.line) + reset + "\n");
    for (const HunkRow& row : hunk_rows(view, std::size_t(-1) / 2)) {
        const std::string start = row.mark == '-' ? red : row.mark == '+' ? green : "";
        const std::string end = start.empty() ? "" : reset;
        out.text(start + row.mark);
        if (!row.line) {
            out.text(more_lines(row.more) + end + "\n");
            continue;
        }
        if (row.line->cut_before) out.text("...");
        out.line(row.line->bytes);
        out.text((row.line->cut_after ? "..." : "") + end + "\n");
    }
    return out;
}

ReviewAnswer ask_in_line_mode(Screen& screen, const std::string& path, const ChangeView& view) {
    Backend& backend = *screen.kit.backend;
    backend.write_error(review_hunk(path, view, backend.colour_error()));
    std::string line;
    for (;;) {
        backend.write_error(kReviewQuestion);
        read_answer_line(screen, line);
        if (const std::optional<ReviewAnswer> answer = review_line_answer(line)) return *answer;
        backend.write_error(kReviewHelp);
    }
}

}  // namespace tvr
