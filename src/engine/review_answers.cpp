/*
 * Packs answers into counted runs and replays them by position alone, ignoring the offsets passed,
 * so the matches must come in the same order.
 */
#include "engine/review_answers.h"

namespace tvr {

namespace {

constexpr std::uint32_t kTaken = 0x80000000u;
constexpr std::uint32_t kLength = 0x7FFFFFFFu;

}  // namespace

void MatchAnswers::add(MatchChooser::Choice choice) {
    const std::uint32_t taken = choice == MatchChooser::Take ? kTaken : 0;
    // A full run is left alone, since one more would carry into the top bit.
    if (!runs.empty() && (runs.back() & kTaken) == taken && (runs.back() & kLength) < kLength) {
        ++runs.back();
        return;
    }
    runs.push_back(taken | 1);
}

bool MatchAnswers::takes_any() const {
    if (rest == MatchChooser::Take) return true;
    for (const std::uint32_t run : runs)
        if (run & kTaken) return true;
    return false;
}

MatchChooser::Choice ReplayChooser::choose(std::uint64_t, std::uint64_t, std::uint32_t) {
    const std::vector<std::uint32_t>& runs = answers_.runs;
    // With runs of 2 taken and 1 left, the third call steps on and leaves; the fourth gets rest.
    while (run_ < runs.size() && used_ == (runs[run_] & kLength)) {
        ++run_;
        used_ = 0;
    }
    if (run_ == runs.size()) return answers_.rest;
    ++used_;
    return (runs[run_] & kTaken) ? Take : Leave;
}

}  // namespace tvr
