// The input window: one prompt, one answer of at most 55 characters.
#pragma once

#include <string>

#include "screen/screen.h"

namespace tvr {

// The answer template: 55 positions that each take a character of any value.
extern const char* const kAnswerTemplate;
constexpr std::size_t kAnswerLimit = 55;

// Asks for one line and returns only with a non-empty answer; Esc, or the end of
// standard input in line mode, ends the run as a normal completion.
void prompt_line(Screen& screen, const std::string& prompt, const std::string& label, std::string& answer);

}  // namespace tvr
