// Line mode: nothing is drawn; the program talks through its standard streams, so it
// serves pipes, files and scripts.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kit/backend.h"

namespace tvr {

class LineBackend : public Backend {
public:
    LineBackend();
    ~LineBackend() override;

    bool line_mode() const override { return true; }
    int rows() const override { return 25; }
    int cols() const override { return 80; }
    bool monochrome() const override { return false; }
    void present(const CellGrid& grid, int, int, bool force) override;
    InputEvent read_input(const WaitPoll& poll) override;
    void write_output(const MarkedText& text) override;
    void write_error(const MarkedText& text) override;
    bool read_line(std::string& line, const WaitPoll& poll) override;
    void leave() override { flush_output(); }

private:
    void flush_output();

    std::string pending_;  // standard output not yet written
    std::chrono::steady_clock::time_point last_flush_;
    std::string input_;    // standard input read but not yet used
    bool input_ended_ = false;
    bool out_tty_, err_tty_;
};

}  // namespace tvr
