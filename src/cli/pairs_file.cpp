/*
 * Turns a file of search and replacement texts into the list of pairs the run works with, stopping
 * at the first line it refuses. take_pairs_file hands each line to a PairLines object, which
 * converts it, compares it with the pairs before it and keeps it, and asks for a final verdict
 * after the last line. The list moves into the settings only when the whole file has passed. The
 * case and spelling settings are copied at the start, so the command line has to be read before
 * this runs.
 */
#include "cli/pairs_file.h"

#include <cstring>

#include "engine/escapes.h"
#include "engine/spellings.h"
#include "platform/name_list.h"

namespace tvr {

namespace {

constexpr char kPrefix[] = "--pairs-from=";

// A line that holds nothing but blanks and tabs.
bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// A converted text's failure that is the span wildcard's: a pair takes none.
bool span_failure(const CompiledText& c) {
    // Covers a wildcard that compiled as well as the three errors one can cause. take asks this
    // before it looks at the error itself, so these cases get the message about pairs.
    return c.span || c.error == kErrorSecondSpan || c.error == kErrorSpanFirst || c.error == kErrorSpanLast;
}

}  // namespace

bool is_pairs_file(const std::string& arg) { return arg.compare(0, std::strlen(kPrefix), kPrefix) == 0; }

// Call only when is_pairs_file holds: substr throws on an argument shorter than the prefix.
// "--pairs-from=" alone gives an empty name.
std::string pairs_file_of(const std::string& arg) { return arg.substr(std::strlen(kPrefix)); }

PairLines::PairLines(std::string name, bool fold, bool keep_case, bool literal)
    : name_(std::move(name)), fold_(fold), keep_case_(keep_case), literal_(literal) {}

MarkedText PairLines::refusal(const char* what) const {
    return MarkedText("Line " + std::to_string(line_) + " of ").data(name_).text(what);
}

std::optional<MarkedText> PairLines::take(const std::string& raw) {
    // Skipped lines count too, so the numbers in messages match those an editor shows.
    ++line_;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line counts as blank, which keeps line[0] from being read on it. The # must be the
    // first byte; after a blank it is part of the search text.
    if (blank(line) || line[0] == '#') return std::nullopt;
    // The first tab divides the line and later ones stay in the replacement: a<tab>b<tab>c
    // replaces "a" by "b<tab>c". Nothing after the tab is a valid, empty replacement.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return refusal(" holds no tab.");
    SearchPair pair;
    const std::string search = line.substr(0, tab), replacement = line.substr(tab + 1);
    if (literal_) {
        pair = {search, replacement};
    } else {
        const CompiledText s = compile_text(search, true, false);
        if (span_failure(s)) return refusal(": a pair takes no span wildcard.");
        if (s.error) return refusal(": ").text(s.error);
        if (s.text.empty()) return refusal(": the search text is empty.");
        const CompiledText r = compile_text(replacement, false, false);
        if (r.error) return refusal(": ").text(r.error);
        pair = {s.text, r.text};
    }
    if (pair.search.empty()) return refusal(": the search text is empty.");
    // Has to come before remember, or the pair would be found as a repeat of itself.
    if (const std::optional<std::uint64_t> earlier = repeated(pair))
        return refusal(" repeats the search text of line ").text(std::to_string(*earlier) + ".");
    remember(pair);
    pairs.push_back(std::move(pair));
    return std::nullopt;
}

// The line of an earlier pair whose search text this one's repeats: the same text (the
// same once folded, with fold), or with keep_case a spelling of it that the earlier pair
// replaces by other bytes.
std::optional<std::uint64_t> PairLines::repeated(const SearchPair& pair) const {
    std::string key = pair.search;
    if (fold_) fold_text(key);
    if (const auto it = typed_.find(key); it != typed_.end()) return it->second;
    if (!keep_case_) return std::nullopt;
    for (const SearchPair& each : spell_pair(pair)) {
        const auto it = spelled_.find(each.search);
        // Two pairs may share a spelling as long as both replace it by the same bytes, since the
        // result is then the same whichever applies.
        if (it != spelled_.end() && it->second.second != each.replacement) return it->second.first;
    }
    return std::nullopt;
}

void PairLines::remember(const SearchPair& pair) {
    std::string key = pair.search;
    if (fold_) fold_text(key);
    typed_.emplace(std::move(key), line_);
    if (!keep_case_) return;
    for (SearchPair& each : spell_pair(pair))
        spelled_.emplace(std::move(each.search), std::make_pair(line_, std::move(each.replacement)));
}

std::optional<MarkedText> PairLines::finish() const {
    if (!pairs.empty()) return std::nullopt;
    return MarkedText("No pairs in ").data(name_).text(".");
}

void take_pairs_file(Run& run) {
    const std::string& file = run.plan.pairs_file;
    const bool from_stdin = file == "-";
    const std::string name = from_stdin ? "standard input" : file;
    PairLines lines(name, run.settings.case_insensitive, run.settings.keep_case, run.plan.literal);
    std::uint64_t count = 0;
    const auto each = [&](const char* text, std::size_t size) {
        if (const std::optional<MarkedText> refused = lines.take(std::string(text, size)))
            fail_run(run.screen, FailKind::Box, *refused);
        // Looks for signals at every 1024th line (1024, 2048, ...), so a long file stays
        // interruptible at little cost.
        if ((++count & 1023) == 0) check_signals(run.screen);
    };
    const auto poll = [&run] {
        check_signals(run.screen);
        kit_tick(run.screen.kit);
    };
    const int error = read_lines(file, from_stdin, each, poll);
    if (from_stdin) run.screen.kit.backend->input_used_up();
    if (error != 0)
        fail_with_cause(run.screen, name, error, MarkedText("Cannot read the pairs in ").data(name).text("."));
    if (const std::optional<MarkedText> refused = lines.finish()) fail_run(run.screen, FailKind::Box, *refused);
    run.settings.pairs = std::move(lines.pairs);
    run.settings.pairs_file = file;
}

}  // namespace tvr
