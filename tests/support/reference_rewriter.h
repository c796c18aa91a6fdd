// The rewriting algorithm exactly as designed: one byte read ahead, failed candidates
// undone by seeking back. Slow and plain, it is what the fast rewriter must equal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/run_settings.h"

namespace tvr::test {

struct ReferenceResult {
    std::string output;
    std::uint64_t replacements = 0;
    // Where each replacement stood in the input: from its first byte up to the byte after it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;
};

ReferenceResult reference_rewrite(const std::string& input, const RunSettings& settings);

}  // namespace tvr::test
