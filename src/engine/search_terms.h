// What a search looks for and what it writes, as the engine takes it: the converted
// texts and the ways they are compared, whoever gathered them.
#pragma once

#include <string>
#include <vector>

namespace tvr {

// One search text and what each of its matches is replaced by.
struct SearchPair {
    std::string search, replacement;
};

struct SearchTerms {
    std::string search;  // the bytes matched; with a span, those before the wildcard
    bool span = false;
    std::string span_end;  // with a span, the bytes after the wildcard
    std::string replacement;
    bool fold = false;         // a-z compare equal to A-Z
    bool whole_words = false;  // a match needs a non-word byte, or the input's edge, on each side
    // Many search texts looked for at once, each with its own replacement; when there are
    // any, they stand for search and replacement (and there is no span).
    std::vector<SearchPair> pairs;
};

}  // namespace tvr
