// --help and --version: answered on standard output before anything else of a run.
#pragma once

#include <optional>

#include "screen/screen.h"
#include <string>
#include <vector>

namespace tvr {

// The usage text, a line feed, and one line for each switch added since.
std::string help_text();
// "tvr VERSION" and a line feed.
std::string version_text();

// The text that --help or --version asks for, whichever comes first before "--"; none
// when neither is given.
std::optional<std::string> early_answer(const std::vector<std::string>& args);

// Whether -q (also -Q, and with anything after its letter) or --diff stands before "--":
// they are taken before anything else of a run, wherever they stand.
RunOutput early_output(const std::vector<std::string>& args);
// Whether -i (also -I, and with anything after its letter) stands before "--".
bool early_in_place(const std::vector<std::string>& args);
// Whether --no-ignore stands before "--".
bool early_no_ignore(const std::vector<std::string>& args);
// Whether a switch that takes effect before the others refuses another: the message
// that ends the run then, or none.
const char* refused_combination(RunOutput output, bool in_place, const std::vector<std::string>& args);

// Writes the text whole to out_fd (standard output): the exit status, 0, or 1 when it
// cannot be written, after the line "tvr: standard output: REASON" on error_fd.
int write_early_answer(const std::string& text, int out_fd, int error_fd);

}  // namespace tvr
