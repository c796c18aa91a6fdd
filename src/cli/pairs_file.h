// The file of pairs that --pairs-from names: each line a search text, a tab, and its
// replacement, both in the texts' own syntax (escapes as in -s and -r; byte for byte with
// --literal). A line feed ends a line and a carriage return just before it is dropped;
// lines that are empty or blank (only blanks and tabs) and lines whose first byte is #
// are skipped. FILE "-" is standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/run.h"
#include "engine/search_terms.h"
#include "kit/marked_text.h"

namespace tvr {

// Whether arg (before "--") is --pairs-from=FILE; and FILE.
bool is_pairs_file(const std::string& arg);
std::string pairs_file_of(const std::string& arg);

// The lines of a file of pairs taken one after another, each checked as it comes.
class PairLines {
public:
    // name: the file as messages name it. fold: -c, under which texts equal once folded
    // repeat each other. keep_case: each pair stands for all its spellings, and a spelling
    // two pairs share repeats, unless both replace it alike. literal: texts byte for byte.
    PairLines(std::string name, bool fold, bool keep_case, bool literal);
    // Takes the next line, without its line feed: nothing, or the refusal that ends the run.
    std::optional<MarkedText> take(const std::string& line);
    // After the last line: the refusal of a file without pairs, or nothing.
    std::optional<MarkedText> finish() const;

    std::vector<SearchPair> pairs;

private:
    MarkedText refusal(const char* what) const;  // "Line N of FILE" and what
    std::optional<std::uint64_t> repeated(const SearchPair& pair) const;
    void remember(const SearchPair& pair);

    std::string name_;
    bool fold_, keep_case_, literal_;
    std::uint64_t line_ = 0;  // the number of the line last taken
    // The line of each search text (folded, with fold), and with keep_case of each
    // spelling, with its replacement.
    std::unordered_map<std::string, std::uint64_t> typed_;
    std::unordered_map<std::string, std::pair<std::uint64_t, std::string>> spelled_;
};

// Reads the run's file of pairs into its settings, in place of the search and replace
// prompts: what it refuses, or a file that cannot be read, ends the run.
void take_pairs_file(Run& run);

}  // namespace tvr
