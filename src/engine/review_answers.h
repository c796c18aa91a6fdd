// The answers a review of each change gave for one file, kept compactly: runs of
// changes taken or left, in the file's order, then one choice for every change after
// them. A chooser replays them, so that a later pass over the same file takes exactly
// the changes the review took.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/rewriter.h"

namespace tvr {

struct MatchAnswers {
    // Each run: how many changes in a row got the same answer (the low 31 bits) and
    // whether they were taken (the top bit).
    std::vector<std::uint32_t> runs;
    // What every change after the runs gets.
    MatchChooser::Choice rest = MatchChooser::Leave;

    // Adds the answer for the next change.
    void add(MatchChooser::Choice choice);
    // Whether any change is taken.
    bool takes_any() const;
};

// Asks nothing: gives each match the answer the review gave it, in order.
class ReplayChooser : public MatchChooser {
public:
    explicit ReplayChooser(const MatchAnswers& answers) : answers_(answers) {}
    Choice choose(std::uint64_t start, std::uint64_t end, std::uint32_t pair) override;

private:
    const MatchAnswers& answers_;
    std::size_t run_ = 0;        // the run the next match falls in
    std::uint32_t used_ = 0;     // matches of that run already given
};

}  // namespace tvr
