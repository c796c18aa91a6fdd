// The question of a review of each change: on the screen, a window over the work window
// that shows the change and waits for a key; in line mode, the change as a small hunk
// and the question on standard error, and a line of standard input as the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/change_view.h"
#include "kit/marked_text.h"
#include "screen/screen.h"

namespace tvr {

// The review window: over the work window (rows 7-19) from row 7 to row 20, the whole
// width of the layout. Its interior, rows 8-19 and columns 1-78, holds the path and line
// number, ten rows of the change and the keys.
constexpr int kReviewTop = 7, kReviewLeft = 0, kReviewBottom = 20, kReviewRight = 79;
constexpr int kReviewRows = 10;  // rows of the change: context, lines as they are, as they would be
constexpr const char* kReviewKeys = "y take  n leave  a take file  d leave file  A take all  q no more  Esc cancel";
// Line mode: the question, and what an answer it does not know is told before it is asked again.
constexpr const char* kReviewQuestion = "Take this change? [y,n,a,d,A,q] ";
constexpr const char* kReviewHelp =
    "y take this change, n leave it, a take it and the rest of this file, d leave it and the rest of this file,\n"
    "A take every change left, q take no more (what was taken is made)\n";

// The answer a key or a line of input stands for; none for any other.
std::optional<ReviewAnswer> review_key_answer(std::uint16_t key);
std::optional<ReviewAnswer> review_line_answer(const std::string& line);

// Draws the change in a review window opened over the work window, which stays open.
void show_review_window(Screen& screen, const std::string& path, const ChangeView& view);
// Asks on the screen: the window, and keys until one answers; the window is closed
// again. Esc ends the run as a normal completion, as it does at a prompt.
ReviewAnswer ask_on_screen(Screen& screen, const std::string& path, const ChangeView& view);

// Line mode: the change as a small hunk, its path and line number first, each line
// marked ' ', '-' or '+' (coloured with colour).
MarkedText review_hunk(const std::string& path, const ChangeView& view, bool colour);
// Asks in line mode: the hunk and the question on standard error, then lines of
// standard input until one answers. The end of input ends the run in the error box.
ReviewAnswer ask_in_line_mode(Screen& screen, const std::string& path, const ChangeView& view);

}  // namespace tvr
