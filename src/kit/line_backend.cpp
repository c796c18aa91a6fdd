#include "kit/line_backend.h"

#include <cerrno>
#include <unistd.h>

namespace tvr {

namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(30);

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed pipe ends the run through SIGPIPE
        done += std::size_t(n);
    }
}

}  // namespace

LineBackend::LineBackend()
    : last_flush_(std::chrono::steady_clock::now()), out_tty_(::isatty(1) == 1), err_tty_(::isatty(2) == 1) {}

LineBackend::~LineBackend() { flush_output(); }

void LineBackend::present(const CellGrid&, int, int, bool force) {
    if (pending_.empty()) return;
    if (force || std::chrono::steady_clock::now() - last_flush_ >= kFlushInterval) flush_output();
}

// Line mode never waits for a key: a message box goes by at once.
InputEvent LineBackend::read_input(const WaitPoll&) { return {InputEvent::Key, 0x1C0D}; }

// To a terminal, data is shown with its controls as visible escapes; a pipe or a file
// gets every byte as it is.
void LineBackend::write_output(const MarkedText& text) {
    pending_ += out_tty_ ? terminal_text(text) : text.bytes();
    if (pending_.size() >= 65536) flush_output();
}

void LineBackend::write_error(const MarkedText& text) {
    flush_output();
    write_all(2, err_tty_ ? terminal_text(text) : text.bytes());
}

void LineBackend::flush_output() {
    write_all(1, pending_);
    pending_.clear();
    last_flush_ = std::chrono::steady_clock::now();
}

bool LineBackend::read_line(std::string& line, const WaitPoll& poll) {
    flush_output();
    for (;;) {
        const std::size_t end = input_.find('\n');
        if (end != std::string::npos) {
            line = input_.substr(0, end);
            input_.erase(0, end + 1);
            return true;
        }
        if (input_ended_) {
            // A last line without its line feed still counts as a line.
            if (input_.empty()) return false;
            line.swap(input_);
            input_.clear();
            return true;
        }
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            poll();
            continue;
        }
        if (n <= 0) {
            input_ended_ = true;
            continue;
        }
        input_.append(chunk, std::size_t(n));
    }
}

}  // namespace tvr
