#include "pipeline/copy_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tvr {

FileSource::FileSource(InputFile& file, WorkWatch& watch, SideThread* reader)
    : file_(file), watch_(watch), reader_(reader) {}

FileSource::~FileSource() {
    if (reader_) reader_->wait(ticket_);
}

// Each block is a moment to tell how far the file has come, and to see whether the run
// is ending.
bool FileSource::ending() { return !watch_.go_on(done_); }

// On any thread: only the run's end is looked at.
long long FileSource::read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) {
    if (watch_.ending()) return kReadStopped;
    const long long got = file_.read_at(into, n, offset);
    if (got < 0) error_ = file_.error();
    return got;
}

bool FileSource::dealt_with(std::uint64_t bytes) {
    done_ = bytes;
    return !ending();
}

long long FileSource::read(std::uint8_t* into, std::size_t n) {
    if (ending()) return kReadStopped;
    return count(file_.read(into, n));
}

void FileSource::ask(std::uint8_t* into, std::size_t n) {
    if (!reader_) return ByteSource::ask(into, n);
    stopped_ = ending();
    if (stopped_) return;
    // Held here, so that the task is small enough for std::function to keep without
    // allocating: a long file has many blocks.
    asked_into_ = into;
    asked_n_ = n;
    ticket_ = reader_->post([this] { got_ = file_.read(asked_into_, asked_n_); });
}

long long FileSource::take() {
    if (!reader_) return ByteSource::take();
    if (stopped_) return kReadStopped;
    reader_->wait(ticket_);
    return count(got_);
}

bool FileSource::seek(std::uint64_t offset) {
    if (file_.seek(offset)) return true;
    error_ = errno;
    return false;
}

// What a read gave, counted.
long long FileSource::count(long long got) {
    if (got < 0) error_ = file_.error();
    if (got > 0) done_ += std::uint64_t(got);
    return got;
}

bool FileSink::write(const std::uint8_t* bytes, std::size_t n) {
    if (file_.write(bytes, n)) return true;
    error_ = file_.error();
    return false;
}

bool FileSink::write_pieces(const Piece* pieces, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
    if (used_ + total <= held_.size()) {
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(held_.data() + used_, pieces[i].data, pieces[i].size);
            used_ += pieces[i].size;
        }
        return true;
    }
    // What is held goes out first, in the same call.
    const std::uint8_t* data[65];
    std::size_t sizes[65];
    for (std::size_t done = 0; done < count;) {
        std::size_t n = 0;
        if (used_ > 0) {
            data[n] = held_.data();
            sizes[n++] = used_;
        }
        const std::size_t take = std::min<std::size_t>(count - done, 64);
        for (std::size_t i = 0; i < take; ++i, ++n) {
            data[n] = pieces[done + i].data;
            sizes[n] = pieces[done + i].size;
        }
        if (!runs(data, sizes, n)) return false;
        used_ = 0;
        done += take;
    }
    return true;
}

bool FileSink::finish() {
    const std::uint8_t* data = held_.data();
    const std::size_t size = used_;
    used_ = 0;
    if (size > 0 && !runs(&data, &size, 1)) return false;
    if (file_.end_writes()) return true;
    error_ = file_.error();
    return false;
}

bool FileSink::runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t n) {
    if (file_.write_runs(data, sizes, n)) return true;
    error_ = file_.error();
    return false;
}

bool BehindSink::write(const std::uint8_t* bytes, std::size_t n) {
    const Piece piece{bytes, n};
    return write_pieces(&piece, 1);
}

bool BehindSink::write_pieces(const Piece* pieces, std::size_t count) {
    if (failed_.load(std::memory_order_acquire)) return false;
    // Each call's list goes into one of a few lists taken in turn, each again only once
    // the call that used it last is written: no allocation for each block.
    const std::uint64_t call = posted_ + 1;
    if (call > kLists) writer_.wait(call - kLists);
    std::vector<Piece>& listed = lists_[call % kLists];
    listed.assign(pieces, pieces + count);
    // Counted once given, so that nothing waits for a call that never went.
    posted_ = writer_.post([this, &listed] {
        // The failure is stored after the error it comes with, for the thread that sees
        // it to find that error.
        if (!failed_.load(std::memory_order_acquire) && !file_.write_pieces(listed.data(), listed.size()))
            failed_.store(true, std::memory_order_release);
    });
    return true;
}

// The writing thread takes nothing but this sink's writes, so its tickets count them.
bool BehindSink::wait_written(std::uint64_t calls) {
    writer_.wait(calls);
    return !failed_.load(std::memory_order_acquire);
}

}  // namespace tvr
