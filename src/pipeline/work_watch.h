// How a file's work tells how far it has come and learns whether to go on. A worker's
// looks at the run's stop flag and counts for the run's own thread to show; the run's
// own thread's shows the file's line itself and looks at the signals. Either way the
// work itself touches no screen.
#pragma once

#include <cstdint>

namespace tvr {

struct WorkWatch {
    virtual ~WorkWatch() = default;
    // The input is open (or failed to open): its progress line may show.
    virtual void opened() {}
    // On the thread that does the work, before each read: how far the input is dealt
    // with. False when the run is ending.
    virtual bool go_on(std::uint64_t bytes) = 0;
    // From any thread: whether the run is ending.
    virtual bool ending() const = 0;
};

}  // namespace tvr
