// The rewriting algorithm exactly as designed: one byte read ahead, failed candidates
// undone by seeking back. Slow and plain, it is what the fast rewriter must equal. With
// many pairs, at each place every pair is compared in turn: the leftmost match, then the
// longest search text there, then the search goes on after it (never in what it wrote).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/run_settings.h"
#include "engine/rewriter.h"

namespace tvr::test {

struct ReferenceResult {
    std::string output;
    std::uint64_t replacements = 0;
    // Where each replacement stood in the input: from its first byte up to the byte after it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;
    std::vector<std::uint32_t> pairs;  // with many pairs, each replacement's pair
};

// Whether the match that begins at an input offset is replaced; the others are left as
// they were, and the search goes on after them.
using TakeMatch = std::function<bool(std::uint64_t start)>;

// Where each replacement stood, as a rewriter tells it to its observer, and what
// replaced it: to hold beside the reference's.
struct Positions : ReplacementObserver {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spots;
    std::vector<std::string> replacements;
    bool replaced(const ReplacedBatch& b) override {
        for (std::size_t i = 0; i < b.count; ++i) {
            spots.emplace_back(b.start(i), b.end(i));
            replacements.push_back(b.replacement(i) ? *b.replacement(i) : "(none)");
        }
        return true;
    }
};

// With settings holding pairs (or keep_case), the pairs as search_terms gives them.
ReferenceResult reference_rewrite(const std::string& input, const RunSettings& settings, const TakeMatch& take = {});

}  // namespace tvr::test
