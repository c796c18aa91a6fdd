// Screen mode: the grid drawn on the real terminal through curses.
#pragma once

#include <memory>

#include "kit/backend.h"

namespace tvr {

// Opens the terminal on standard input and output in its alternate screen; none when
// it cannot be opened.
std::unique_ptr<Backend> open_curses_backend();

}  // namespace tvr
