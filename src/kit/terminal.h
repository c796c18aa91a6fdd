// Picks the backend a run draws on.
#pragma once

#include <memory>

#include "kit/backend.h"

namespace tvr {

// Screen mode when standard input and output are both terminals and the terminal can
// be opened; line mode otherwise.
std::unique_ptr<Backend> open_terminal();

}  // namespace tvr
