// The state of one run: what the switches and prompts decided, read by every layer
// above the engine.
#pragma once

#include <string>

#include <vector>

#include "engine/escapes.h"
#include "engine/search_terms.h"
#include "engine/spellings.h"

namespace tvr {

// Every field is false or empty when a run starts. The converted texts hold no zero
// byte: a \000 escape ends them, as it ends a C string.
struct RunSettings {
    // The converted texts.
    std::string search_start;  // search text, or its part before the span wildcard
    bool span_mode = false;    // once a search text held the span wildcard
    std::string search_end;    // part after the span wildcard
    std::string replace_text;

    bool search_given = false;      // the last search text left search_start non-empty
    bool replace_given = false;     // a replace text left replace_text non-empty
    bool output_dir_given = false;  // an output directory was found or made
    bool case_insensitive = false;  // -c
    bool whole_words = false;  // -w: a match needs a non-word byte (or the file's edge) on each side
    bool batch_mode = false;   // -n
    bool tree_mode = false;    // -t: file specifications met from now on search whole trees
    bool keep_case = false;    // --keep-case: each search text in all its spellings

    // --pairs-from: the pairs of pairs_file, converted, as given (each stands for all its
    // spellings with keep_case); when there are any they stand for the search and replace
    // texts.
    std::vector<SearchPair> pairs;
    std::string pairs_file;

    // Output directory exactly as typed after -o or at the directory prompt.
    std::string output_dir;
};

// What a converted text changes in the settings: a search text becomes search_start
// (and, with the span wildcard, sets span_mode and search_end; without it, an earlier
// span's end stays); a replace text becomes replace_text.
inline void take_search_text(const CompiledText& compiled, RunSettings& settings) {
    settings.search_start = compiled.text;
    if (!compiled.span) return;
    settings.span_mode = true;
    settings.search_end = compiled.end;
}
inline void take_replace_text(const CompiledText& compiled, RunSettings& settings) {
    settings.replace_text = compiled.text;
}

// Upper-cases search_start and search_end in place, as a case-insensitive run shows them.
inline void fold_search_case(RunSettings& settings) {
    fold_text(settings.search_start);
    fold_text(settings.search_end);
}

// The search as the engine takes it.
inline SearchTerms search_terms(const RunSettings& s) {
    SearchTerms terms;
    terms.search = s.search_start;
    terms.span = s.span_mode;
    if (terms.span) terms.span_end = s.search_end;
    terms.replacement = s.replace_text;
    terms.fold = s.case_insensitive;
    terms.whole_words = s.whole_words;
    terms.pairs = s.pairs;
    if (s.keep_case) {
        // Every pair, or the one search text, in all its spellings; a spelling an earlier
        // pair has is that pair's.
        if (terms.pairs.empty()) terms.pairs.push_back({s.search_start, s.replace_text});
        std::vector<SearchPair> spelled;
        for (const SearchPair& pair : terms.pairs)
            for (SearchPair& each : spell_pair(pair)) spelled.push_back(std::move(each));
        terms.pairs = std::move(spelled);
    }
    return terms;
}

}  // namespace tvr
