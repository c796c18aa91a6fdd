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
    bool colour_output() const override { return colour_; }
    bool colour_error() const override { return error_colour_; }
    bool output_as_is() const override { return !out_tty_; }
    int rows() const override { return 25; }
    int cols() const override { return 80; }
    bool monochrome() const override { return false; }
    void present(const CellGrid& grid, int, int, bool force) override;
    InputEvent read_input(const WaitPoll& poll) override;
    void write_output(const MarkedText& text) override;
    void write_error(const MarkedText& text) override;
    int flush_output() override;
    LineRead read_line(std::string& line, std::size_t limit, const WaitPoll& poll) override;
    void input_used_up() override {
        input_pos_ = input_len_ = 0;
        input_ended_ = true;
    }
    void leave() override { flush_output(); }

private:
    std::string pending_;  // standard output not yet written
    std::chrono::steady_clock::time_point last_flush_;
    int output_error_ = 0;  // why standard output failed, once it has
    std::string input_;     // the last block read from standard input
    std::size_t input_pos_ = 0, input_len_ = 0;  // its bytes not yet used
    bool input_ended_ = false;
    bool out_tty_, err_tty_;
    bool colour_;
    bool error_colour_;
    // The locale is UTF-8: only the escapes on a terminal follow it. The kit is not
    // told, so that a progress line pads its name by bytes, as %-12s does.
    bool utf8_;
};

}  // namespace tvr
