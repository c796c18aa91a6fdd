// The reporters: the designed screen and line modes, and the quiet log and the diff of
// line mode.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/diff.h"
#include "kit/data_cells.h"
#include "screen/progress.h"
#include "screen/prompt.h"
#include "screen/reporter.h"
#include "screen/review.h"
#include "screen/screen.h"

namespace tvr {

namespace {

// The progress line of a file, as far as its name: the name is data, padded to twelve
// bytes as %-12s would; where UTF-8 characters are drawn as themselves, to twelve cells,
// so that the counts stay in their column.
MarkedText searching_text(const Kit& kit, const std::string& name) {
    const std::size_t shown = data_cell_count(name, kit.utf8);
    return MarkedText("Searching file -->").data(name).text(std::string(shown < 12 ? 12 - shown : 0, ' '));
}

// The count that ends a progress line.
std::string count_text(std::uint64_t replacements) {
    char text[48];
    std::snprintf(text, sizeof text, "  %6llu replacement%s\n", (unsigned long long)replacements,
                  replacements == 1 ? "" : "s");
    return text;
}

// What ends the progress line of a link that a change in place leaves alone.
// The end of the progress line of a file left alone.
const char* left_alone_text(LeftAlone why) {
    return why == LeftAlone::Link ? "  link, left alone\n" : "  binary, left alone\n";
}

// The box of a message, drawn on top of the windows.
void draw_box(Screen& screen, const std::string& caption, const MarkedText& message) {
    Kit& kit = screen.kit;
    if (!open_window(kit, 21, 5, 23, 75, 0, kBoxAttr, kBoxAttr)) fail_run(screen, FailKind::Screen, "");
    set_window_title(kit, caption, 2, kCaptionAttr);
    window_put_marked(kit, message);
}

class ScreenReporter : public Reporter {
public:
    explicit ScreenReporter(Screen& screen) : screen_(screen), kit_(screen.kit) {}

    void message(const MarkedText& text) override { window_put_marked(kit_, text); }
    void file_started(const std::string& name) override { window_put_marked(kit_, searching_text(kit_, name)); }
    // The percentage read, once the file has taken long enough; a file that has grown
    // since it was opened stays at 99 until it is done.
    void file_progress(FileProgress& progress) override {
        if (progress.size == 0 || std::chrono::steady_clock::now() - progress.start < kProgressAfter) return;
        const int percent = int(std::min<std::uint64_t>(progress.done * 100 / progress.size, 99));
        if (percent == progress.shown) return;
        progress.shown = percent;
        char text[16];
        std::snprintf(text, sizeof text, "  %2d%%", percent);
        window_overlay(kit_, text);
    }
    void file_done(std::uint64_t replacements) override { window_puts(kit_, count_text(replacements)); }
    void file_left_alone(LeftAlone why, bool) override { window_puts(kit_, left_alone_text(why)); }
    void box(const std::string& caption, const MarkedText& message) override {
        draw_box(screen_, caption, message);
        read_key(kit_);
    }
    // The terminal is the screen's until the run ends: the reason and hints wait for it.
    void failure_cause(const MarkedText& line) override { cause_ = line; }
    void hint(const MarkedText& line) override { hints_.push_back(line); }
    void answer(const std::string&, const std::string&, std::string& answer) override {
        for (;;) {
            if (window_input(kit_, answer, kAnswerTemplate) == kKitEsc) finish_run(screen_, EndReason::Normal);
            if (!answer.empty()) return;
        }
    }
    ReviewAnswer review(const std::string& path, const ChangeView& view) override {
        return ask_on_screen(screen_, path, view);
    }
    void run_ended(const RunTotals& totals) override { total_ = total_line(totals); }
    // What the run leaves on the terminal: why it failed, or what it did.
    void after_screen() override {
        for (const MarkedText& line : hints_) kit_.backend->write_error(line);
        if (cause_) kit_.backend->write_error(*cause_);
        if (total_) kit_.backend->write_output(MarkedText(*total_ + "\n"));
    }

private:
    Screen& screen_;
    Kit& kit_;
    std::optional<MarkedText> cause_;
    std::vector<MarkedText> hints_;
    std::optional<std::string> total_;
};

// In line mode the work window is kept in memory only, and of a long run of progress
// lines only the last can still stand in it: those that later lines would scroll out
// of it whole before anything else is drawn are never drawn. Whenever something else
// is drawn, the window holds what it would hold had every line been drawn: the lines
// kept begin each on a row of its own, and fill the window at least. A line is kept as
// what it tells, and made into text only when it is drawn.
class HeldLines {
public:
    explicit HeldLines(Kit& kit) : kit_(kit) {}

    void started(const std::string& name) {
        Line& line = next();
        line.named = true;
        line.name = name;
    }
    void done(std::uint64_t replacements) {
        Line& line = open_line();
        line.end = End::Count;
        line.replacements = replacements;
    }
    void left_alone(LeftAlone why) {
        Line& line = open_line();
        line.end = End::LeftAlone;
        line.why = why;
    }
    // Draws what is held, before anything else is.
    void draw() {
        if (has_first_) draw_line(first_);
        for (std::size_t i = 0; i < size_; ++i) draw_line(ring_[(start_ + i) % ring_.size()]);
        has_first_ = false;
        size_ = 0;
    }

private:
    enum class End { Open, Count, LeftAlone };
    struct Line {
        bool named = false;  // the file's name was given: its line begins with it
        std::string name;
        End end = End::Open;
        std::uint64_t replacements = 0;
        LeftAlone why = LeftAlone::Link;
    };

    void draw_line(const Line& line) {
        if (line.named) window_put_marked(kit_, searching_text(kit_, line.name));
        if (line.end == End::Count) window_puts(kit_, count_text(line.replacements));
        if (line.end == End::LeftAlone) window_puts(kit_, left_alone_text(line.why));
    }
    // A new line. The first held may begin anywhere in its row: it is always drawn.
    // Beyond it, as many ended lines as the window has rows, and the one not ended yet:
    // the oldest of them gives way to a new one.
    Line& next() {
        Line* line = &first_;
        if (has_first_) {
            const Window* w = active_window(kit_);
            const std::size_t rows = w ? std::size_t(std::max(w->in_bottom() - w->in_top() + 1, 0)) : 0;
            if (ring_.size() != rows + 1) {
                draw();  // the window has changed: what is held goes into it first
                ring_.resize(rows + 1);
                start_ = 0;
                return next();
            }
            if (size_ == ring_.size()) {
                start_ = (start_ + 1) % ring_.size();
                --size_;
            }
            line = &ring_[(start_ + size_) % ring_.size()];
            ++size_;
        }
        has_first_ = true;
        line->named = false;
        line->end = End::Open;
        return *line;
    }
    // The line the end goes on: the one not ended yet, or else one of its own.
    Line& open_line() {
        Line* last = size_ > 0 ? &ring_[(start_ + size_ - 1) % ring_.size()] : has_first_ ? &first_ : nullptr;
        return last && last->end == End::Open ? *last : next();
    }

    Kit& kit_;
    Line first_;
    bool has_first_ = false;
    std::vector<Line> ring_;  // the lines held after the first, from start_ on
    std::size_t start_ = 0, size_ = 0;
};

class LineReporter : public Reporter {
public:
    explicit LineReporter(Screen& screen, bool with_total = false)
        : screen_(screen), kit_(screen.kit), with_total_(with_total), held_(screen.kit) {}

    void message(const MarkedText& text) override {
        draw(text);
        out(text);
    }
    void file_started(const std::string& name) override {
        out(searching_text(kit_, name));
        held_.started(name);
    }
    void file_progress(FileProgress&) override {}
    void file_done(std::uint64_t replacements) override {
        out(count_text(replacements));
        held_.done(replacements);
    }
    void file_left_alone(LeftAlone why, bool) override {
        out(MarkedText(left_alone_text(why)));
        held_.left_alone(why);
    }
    void box(const std::string& caption, const MarkedText& message) override {
        held_.draw();
        draw_box(screen_, caption, message);
        kit_.backend->write_error(MarkedText(caption + " ").append(message).text("\n"));
    }
    void failure_cause(const MarkedText& line) override { kit_.backend->write_error(line); }
    void hint(const MarkedText& line) override { kit_.backend->write_error(line); }
    // The whole line from standard input is the answer (its zero bytes dropped); an
    // empty line is read again.
    void answer(const std::string& prompt, const std::string& label, std::string& answer) override {
        held_.draw();
        kit_.backend->write_error(prompt + "\n" + label + ": ");
        std::string line;
        for (;;) {
            read_answer_line(screen_, line);
            // A zero byte cannot stand in a text, as a key without a character cannot be typed.
            answer.clear();
            for (char c : line)
                if (c != '\0') answer += c;
            if (!answer.empty()) break;
        }
        window_put_data(kit_, answer);
    }
    // On standard error, since standard output may be carrying a diff.
    ReviewAnswer review(const std::string& path, const ChangeView& view) override {
        return ask_in_line_mode(screen_, path, view);
    }
    void run_ended(const RunTotals& totals) override {
        if (with_total_) out(MarkedText(total_line(totals) + "\n"));
    }
    void window_settled() override { held_.draw(); }

protected:
    void out(const MarkedText& text) { kit_.backend->write_output(text); }
    // The work window: anything else than the progress lines, held until then.
    void draw(const MarkedText& text) {
        held_.draw();
        window_put_marked(kit_, text);
    }

    Screen& screen_;
    Kit& kit_;
    bool with_total_;
    HeldLines held_;
};

class QuietReporter : public LineReporter {
public:
    using LineReporter::LineReporter;

    void message(const MarkedText& text) override { draw(text); }
    bool shows_messages() const override { return false; }
    void file_started(const std::string& name) override {
        name_ = name;
        held_.started(name);
    }
    // Only a file with a replacement has its line written, whole once it has its count.
    void file_done(std::uint64_t replacements) override {
        if (replacements > 0) out(searching_text(kit_, name_).text(count_text(replacements)));
        held_.done(replacements);
    }
    // A file left alone is named when it would have changed.
    void file_left_alone(LeftAlone why, bool would_change) override {
        if (would_change) out(searching_text(kit_, name_).text(left_alone_text(why)));
        held_.left_alone(why);
    }
    void run_ended(const RunTotals& totals) override { out(MarkedText(total_line(totals) + "\n")); }

private:
    std::string name_;
};

// Where the bytes of a diff go as they are (a pipe or a file, without colour), they are
// gathered as plain bytes: a change of many lines costs no piece for each.
struct PlainBytes {
    std::string bytes;
    PlainBytes& text(const std::string& own) {
        bytes += own;
        return *this;
    }
    PlainBytes& data(const std::string& data_bytes) { return text(data_bytes); }
    PlainBytes& line(const std::string& data_bytes) { return text(data_bytes); }
};

// A --- or +++ line: the name is data; the tab that may end it, the end of the name for
// patch, is the program's own and stays a tab on a terminal.
template <typename Out>
void add_file_name(Out& out, const std::string& start, std::string name, const std::string& end) {
    const bool tab = !name.empty() && name.back() == '\t';
    if (tab) name.pop_back();
    out.text(start).data(std::move(name)).text(tab ? "\t" + end : end);
}

// The lines of a diff for standard output, coloured as git colours them where colour
// is wanted: the file's bytes are data, the prefixes and colours the program's own.
// Names are quoted as git quotes them, so a terminal shows them as a pipe gets them.
template <typename Out>
void add_diff_lines(Out& out, const DiffText& text, bool colour) {
    const auto paint = [colour](const char* code) { return std::string(colour ? code : ""); };
    const std::string bold = paint("\x1b[1m"), cyan = paint("\x1b[36m"), red = paint("\x1b[31m"),
                      green = paint("\x1b[32m"), reset = paint("\x1b[m");
    const std::string old_name = bold + "--- ", new_name = bold + "+++ ", name_end = reset + "\n",
                      hunk = cyan + "@@ ", hunk_end = " @@" + reset + "\n", removed = red + "-",
                      added = green + "+", line_end = reset + "\n";
    std::size_t at = 0;
    for (const DiffText::Line& line : text.lines) {
        std::string bytes = text.bytes.substr(at, line.size);
        at += line.size;
        switch (line.kind) {
        case DiffText::OldName:
            add_file_name(out, old_name, std::move(bytes), name_end);
            break;
        case DiffText::NewName:
            add_file_name(out, new_name, std::move(bytes), name_end);
            break;
        case DiffText::Hunk:
            out.text(hunk + bytes + hunk_end);
            break;
        case DiffText::Context:
            out.text(" ").line(std::move(bytes)).text("\n");
            break;
        case DiffText::Removed:
            out.text(removed).line(std::move(bytes)).text(line_end);
            break;
        case DiffText::Added:
            out.text(added).line(std::move(bytes)).text(line_end);
            break;
        case DiffText::NoNewline:
            out.text("\\ No newline at end of file\n");
            break;
        case DiffText::Binary:
            out.text("Binary files ").data(diff_name("a/", bytes)).text(" and ").data(diff_name("b/", bytes));
            out.text(" differ\n");
            break;
        case DiffText::Differs:
            out.text("Files ").data(diff_name("a/", bytes)).text(" and ").data(diff_name("b/", bytes));
            out.text(" differ\n");
            break;
        }
    }
}

class DiffReporter : public LineReporter {
public:
    using LineReporter::LineReporter;

    void file_diff(const DiffText& text) override {
        const bool colour = kit_.backend->colour_output();
        if (!colour && kit_.backend->output_as_is()) {
            PlainBytes plain;
            add_diff_lines(plain, text, false);
            return out(MarkedText(std::move(plain.bytes)));
        }
        MarkedText lines;
        add_diff_lines(lines, text, colour);
        out(lines);
    }

    void message(const MarkedText& text) override { draw(text); }
    bool shows_messages() const override { return false; }
    void file_started(const std::string& name) override {
        name_ = name;
        held_.started(name);
    }
    void file_done(std::uint64_t replacements) override { held_.done(replacements); }
    // What -i would leave alone is left out of the diff, and named beside it where it
    // would have changed.
    void file_left_alone(LeftAlone why, bool would_change) override {
        if (would_change) kit_.backend->write_error(searching_text(kit_, name_).text(left_alone_text(why)));
        held_.left_alone(why);
    }
    void run_ended(const RunTotals& totals) override {
        kit_.backend->write_error(MarkedText(total_line(totals) + "\n"));
    }

private:
    std::string name_;
};

class FilterReporter : public LineReporter {
public:
    using LineReporter::LineReporter;

    void message(const MarkedText& text) override { draw(text); }
    bool shows_messages() const override { return false; }
    void file_started(const std::string& name) override { held_.started(name); }
    void file_done(std::uint64_t replacements) override { held_.done(replacements); }
    void file_left_alone(LeftAlone why, bool) override { held_.left_alone(why); }
    void box(const std::string& caption, const MarkedText& message) override {
        if (caption == "[Exit Message]") {
            held_.draw();
            return draw_box(screen_, caption, message);
        }
        LineReporter::box(caption, message);
    }
    // Standard input is the data: it holds no answers.
    void answer(const std::string&, const std::string&, std::string&) override {
        fail_run(screen_, FailKind::Box, "End of input before an answer.");
    }
    void run_ended(const RunTotals&) override {}
};

}  // namespace

std::unique_ptr<Reporter> make_filter_reporter(Screen& screen) { return std::make_unique<FilterReporter>(screen); }

std::unique_ptr<Reporter> make_screen_reporter(Screen& screen) { return std::make_unique<ScreenReporter>(screen); }
std::unique_ptr<Reporter> make_line_reporter(Screen& screen, bool with_total) {
    return std::make_unique<LineReporter>(screen, with_total);
}
std::unique_ptr<Reporter> make_quiet_reporter(Screen& screen) { return std::make_unique<QuietReporter>(screen); }
std::unique_ptr<Reporter> make_diff_reporter(Screen& screen) { return std::make_unique<DiffReporter>(screen); }

namespace {

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// "; 1 link and 2 binary files left alone", naming only what there is.
std::string left_alone_part(const RunTotals& t) {
    std::string links, binaries;
    if (t.links_left_alone > 0) links = std::to_string(t.links_left_alone) + " link" + plural(t.links_left_alone);
    if (t.binary_left_alone > 0)
        binaries = std::to_string(t.binary_left_alone) + " binary file" + plural(t.binary_left_alone);
    if (links.empty() && binaries.empty()) return "";
    return "; " + links + (links.empty() || binaries.empty() ? "" : " and ") + binaries + " left alone";
}

}  // namespace

std::string total_line(const RunTotals& t) {
    return "Total: " + std::to_string(t.replacements) + " replacement" + plural(t.replacements) + " in " +
           std::to_string(t.changed) + " of " + std::to_string(t.files) + " file" + plural(t.files) +
           left_alone_part(t) +
           ".";
}

}  // namespace tvr
