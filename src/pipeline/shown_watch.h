// The watch of work done on the run's own thread: the file's progress line shows once
// its input is open, then how far a long file has come, and the screen is let catch up;
// a signal ends the work, for its commit to end the run.
#pragma once

#include <functional>

#include "pipeline/file_work.h"
#include "screen/progress.h"
#include "screen/screen.h"

namespace tvr {

class ShownWatch : public WorkWatch {
public:
    // show puts the file's line up unless it is up already; none when it is.
    ShownWatch(Screen& screen, FileWork& work, std::function<void()> show = {})
        : screen_(screen), work_(work), show_(std::move(show)) {}

    void opened() override;
    bool go_on(std::uint64_t bytes) override;
    bool ending() const override;

private:
    Screen& screen_;
    FileWork& work_;
    std::function<void()> show_;
    FileProgress progress_;
};

}  // namespace tvr
