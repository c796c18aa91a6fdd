/*
 * Falls through to line mode when any check fails, including a null from open_curses_backend, so
 * callers get a backend.
 */
#include "kit/terminal.h"

#include <unistd.h>

#include "kit/curses_backend.h"
#include "kit/line_backend.h"

namespace tvr {

std::unique_ptr<Backend> open_terminal(bool line_only) {
    if (!line_only && ::isatty(0) == 1 && ::isatty(1) == 1)
        if (auto screen = open_curses_backend()) return screen;
    return std::make_unique<LineBackend>();
}

}  // namespace tvr
