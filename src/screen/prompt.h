// The input window: one prompt, one answer of at most 55 characters (in line mode, one
// whole line of standard input).
#pragma once

#include <string>

#include "screen/screen.h"

namespace tvr {

// The answer template: 55 positions that each take a character of any value.
extern const char* const kAnswerTemplate;
constexpr std::size_t kAnswerLimit = 55;
// Line mode: the longest answer, the longest argument a command line can carry.
constexpr std::size_t kAnswerLineLimit = 131072;

// Asks for one line and returns only with a non-empty answer. Esc ends the run as a
// normal completion; in line mode, the end of standard input before an answer, an
// answer over kAnswerLineLimit bytes and a failed read end it in the error box.
void prompt_line(Screen& screen, const std::string& prompt, const std::string& label, std::string& answer);

// Line mode: one line of standard input as an answer. The end of input before it, a
// line over kAnswerLineLimit bytes and a failed read end the run in the error box.
void read_answer_line(Screen& screen, std::string& line);

}  // namespace tvr
