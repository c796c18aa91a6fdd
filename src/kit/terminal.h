// Picks the backend a run draws on.
#pragma once

#include <memory>

#include "kit/backend.h"

namespace tvr {

// Screen mode when standard input and output are both terminals and the terminal can
// be opened, unless line mode is asked for; line mode otherwise.
std::unique_ptr<Backend> open_terminal(bool line_only = false);

}  // namespace tvr
