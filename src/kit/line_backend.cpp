#include "kit/line_backend.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/kit.h"
#include "platform/write_all.h"

namespace tvr {

namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(30);
constexpr int kInputPollInterval = 100;  // milliseconds
constexpr std::size_t kInputChunk = 65536;

}  // namespace

LineBackend::LineBackend()
    : last_flush_(std::chrono::steady_clock::now()),
      input_(kInputChunk, '\0'),
      out_tty_(::isatty(1) == 1),
      err_tty_(::isatty(2) == 1),
      colour_(out_tty_ && !no_color_requested(std::getenv("NO_COLOR"))),
      error_colour_(err_tty_ && !no_color_requested(std::getenv("NO_COLOR"))),
      utf8_(std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {}

LineBackend::~LineBackend() { flush_output(); }

void LineBackend::present(const CellGrid&, int, int, bool force) {
    if (pending_.empty()) return;
    if (force || std::chrono::steady_clock::now() - last_flush_ >= kFlushInterval) flush_output();
}

// Line mode never waits for a key: a message box goes by at once.
InputEvent LineBackend::read_input(const WaitPoll&) { return {InputEvent::Key, kKeyEnter}; }

// To a terminal, data is shown with its controls, and in a UTF-8 locale the bytes of no
// valid character, as visible escapes; a pipe or a file gets every byte as it is.
void LineBackend::write_output(const MarkedText& text) {
    pending_ += out_tty_ ? terminal_text(text, utf8_) : text.bytes();
    if (pending_.size() >= 65536) flush_output();
}

void LineBackend::write_error(const MarkedText& text) {
    flush_output();
    write_all(2, err_tty_ ? terminal_text(text, utf8_) : text.bytes());
}

// Once standard output has failed, nothing more is written to it: the run is about to
// end in the error box, which goes to standard error.
int LineBackend::flush_output() {
    if (pending_.empty()) return output_error_;  // asked after every file: mostly nothing to write
    if (output_error_ == 0) output_error_ = write_all(1, pending_);
    pending_.clear();
    last_flush_ = std::chrono::steady_clock::now();
    return output_error_;
}

// The bytes already read are searched once each, and a line is kept only up to one byte
// beyond the limit (the carriage return of its line end), so time and memory stay in
// proportion to the input and the limit. A signal interrupts the wait, and a wait that
// misses its signal still ends within kInputPollInterval.
LineRead LineBackend::read_line(std::string& line, std::size_t limit, const WaitPoll& poll) {
    flush_output();
    line.clear();
    for (;;) {
        poll();
        if (input_pos_ < input_len_) {
            const char* start = input_.data() + input_pos_;
            const std::size_t available = input_len_ - input_pos_;
            const char* feed = static_cast<const char*>(std::memchr(start, '\n', available));
            const std::size_t n = feed ? std::size_t(feed - start) : available;
            if (line.size() + n > limit + 1) return {LineRead::TooLong};
            line.append(start, n);
            input_pos_ += n;
            if (feed) {
                ++input_pos_;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.size() > limit) return {LineRead::TooLong};
                return {LineRead::Line};
            }
            continue;
        }
        if (input_ended_) {
            // A last line without its line feed still counts as a line.
            if (line.empty()) return {LineRead::End};
            if (line.size() > limit) return {LineRead::TooLong};
            return {LineRead::Line};
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, kInputPollInterval);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        const ssize_t n = ::read(STDIN_FILENO, input_.data(), input_.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return {LineRead::Failed, errno};
        }
        if (n == 0) {
            input_ended_ = true;
            continue;
        }
        input_pos_ = 0;
        input_len_ = std::size_t(n);
    }
}

}  // namespace tvr
