// The rewriting algorithm exactly as designed: one byte read ahead, failed candidates
// undone by seeking back. Slow and plain, it is what the fast rewriter must equal.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_settings.h"

namespace tvr::test {

struct ReferenceResult {
    std::string output;
    std::uint64_t replacements = 0;
};

ReferenceResult reference_rewrite(const std::string& input, const RunSettings& settings);

}  // namespace tvr::test
