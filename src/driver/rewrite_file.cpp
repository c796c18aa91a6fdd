// Input files rewritten into the output directory, each with its progress line. The
// rewriting may go on for several files at once on other threads; what a user can see
// (the progress lines, each copy taking its name, the first failure) happens here, on
// the run's own thread, in the order the files were given.
#include "driver/file_specs.h"

#include "driver/ordered_pool.h"
#include "driver/taken_names.h"
#include "engine/rewriter.h"
#include "kit/data_cells.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include "driver/progress.h"

namespace tvr {

// One worker's buffers, used again for every file it rewrites.
struct WorkerBuffers {
    std::optional<RewriteBuffers> rewrite;
    std::size_t capacity = 0;        // the largest block rewrite can take
    std::optional<RewriteBuffers> overlapped;  // for large files: several smaller blocks
    std::vector<std::uint8_t> held;  // the small writes of a copy, gathered into one
};

// What every copy of the run shares; nothing in it changes while copies are made.
struct CopyShared {
    const Pattern* pattern = nullptr;
    const OutputDirectory* directory = nullptr;
    StreamFaults faults;
    std::size_t largest_block = kBlockSize;
    std::uint64_t overlap_from = kOverlapFrom;
    std::size_t output_buffer = kOutputSize;
    int read_pause_ms = 0;
};

struct Copying {
    CopyShared shared;
    std::vector<WorkerBuffers> buffers;  // one set per worker, or one for the run's own thread
    std::unique_ptr<OrderedPool> pool;      // none with a single thread: each file is done in turn
    std::uint64_t files_given = 0;
    TakenNames taken;
};

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHeld = 32 << 10;  // writes gathered for a copy up to this many bytes
// A large file goes through this many blocks of this size, and as many output areas.
constexpr std::size_t kOverlapBlock = 256 << 10;
constexpr std::size_t kOverlapBlocks = 4;
constexpr std::size_t kOverlapAreas = 4;
constexpr long kFilesKeptFree = 32;      // open files left for the rest of the run

// The input as the rewriter reads it. On the run's own thread each block is a moment to
// notice a signal, to show how far a long file has come and to let the screen catch up;
// on a worker, to notice that the run is ending. The bytes read so far are counted in
// done, which the run's own thread reads to show the progress of a file on a worker.
// Given a reading thread, a block asked for is read there while the rewriter searches
// the one before; everything else stays on the rewriter's thread.
class FileSource : public ByteSource {
public:
    FileSource(InputFile& file, const CopyShared& shared, long long fail_after, Screen* screen,
               const std::atomic<bool>* stop, std::atomic<std::uint64_t>& done, SideThread* reader)
        : file_(file), shared_(shared), left_(fail_after), screen_(screen), stop_(stop), done_(done),
          reader_(reader) {
        progress_.size = file.size();
    }
    // A read still pending on the reading thread writes into this source: it is waited
    // for, whatever ended the copy.
    ~FileSource() override {
        if (reader_) reader_->wait(ticket_);
    }

    long long read(std::uint8_t* into, std::size_t n) override {
        if (!prepare(n)) return -1;
        return count(file_.read(into, n));
    }
    void ask(std::uint8_t* into, std::size_t n) override {
        if (!reader_) return ByteSource::ask(into, n);
        refused_ = !prepare(n);
        if (refused_) return;
        // Held here, so that the task is small enough for std::function to keep without
        // allocating: a long file has many blocks.
        asked_into_ = into;
        asked_n_ = n;
        ticket_ = reader_->post([this] { got_ = file_.read(asked_into_, asked_n_); });
    }
    long long take() override {
        if (!reader_) return ByteSource::take();
        if (refused_) return -1;
        reader_->wait(ticket_);
        return count(got_);
    }
    bool seek(std::uint64_t offset) override {
        if (file_.seek(offset)) return true;
        error = errno;
        return false;
    }

    int error = 0;  // the system's reason for a failed read, if it gave one

private:
    // What comes before each read; false when the read is not to be made. It may shorten
    // the read, as the fault seam does.
    bool prepare(std::size_t& n) {
        if (screen_) {
            check_signals(*screen_);
            show_file_progress(*screen_, progress_);
            kit_tick(screen_->kit);
        }
        if (shared_.read_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(shared_.read_pause_ms));
        if (stop_ && stop_->load(std::memory_order_relaxed)) return false;
        if (left_ >= 0) {
            if (left_ == 0) return false;
            if (std::size_t(left_) < n) n = std::size_t(left_);
        }
        return true;
    }
    // What a read gave, counted.
    long long count(long long got) {
        if (got < 0) error = file_.error();
        if (left_ > 0 && got > 0) left_ -= got;
        if (got > 0) {
            progress_.done += std::uint64_t(got);
            done_.store(progress_.done, std::memory_order_relaxed);
        }
        return got;
    }

    InputFile& file_;
    const CopyShared& shared_;
    long long left_;
    Screen* screen_;
    const std::atomic<bool>* stop_;
    std::atomic<std::uint64_t>& done_;
    FileProgress progress_;
    SideThread* reader_;
    std::uint64_t ticket_ = 0;
    std::uint8_t* asked_into_ = nullptr;  // the read the reading thread is to make
    std::size_t asked_n_ = 0;
    long long got_ = 0;  // what the reading thread's read gave
    bool refused_ = false;
};

// The copy as the rewriter writes it. Writes are held back while they are small, so
// that a small file's copy goes out in one system call when it is complete.
class FileSink : public ByteSink {
public:
    FileSink(OutputFile& file, long long fail_after, std::vector<std::uint8_t>& held)
        : file_(file), left_(fail_after), held_(held) {}

    bool write(const std::uint8_t* bytes, std::size_t n) override {
        if (left_ >= 0) {
            if (std::size_t(left_) < n) {
                put(bytes, std::size_t(left_));
                left_ = 0;
                return false;
            }
            left_ -= (long long)n;
        }
        return put(bytes, n);
    }

    bool write_pieces(const Piece* pieces, std::size_t count) override {
        if (left_ >= 0) return ByteSink::write_pieces(pieces, count);  // the fault seam counts each piece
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

    // Writes what is still held; false on an error.
    bool finish() {
        if (used_ == 0) return true;
        const std::uint8_t* data = held_.data();
        const std::size_t size = used_;
        used_ = 0;
        return runs(&data, &size, 1);
    }

    int error = 0;  // the system's reason for a failed write, if it gave one

private:
    bool put(const std::uint8_t* bytes, std::size_t n) {
        if (file_.write(bytes, n)) return true;
        error = file_.error();
        return false;
    }
    bool runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t n) {
        if (file_.write_runs(data, sizes, n)) return true;
        error = file_.error();
        return false;
    }

    OutputFile& file_;
    long long left_;
    std::vector<std::uint8_t>& held_;
    std::size_t used_ = 0;
};

// The copy written on a writing thread, behind the rewriter: each call's pieces are
// listed and written there in order, and their bytes stay as they are until written.
class BehindSink : public ByteSink {
public:
    BehindSink(FileSink& file, SideThread& writer) : file_(file), writer_(writer) {}
    // Every call handed to the writing thread uses this sink's lists and flag: they go
    // only once it is written, or skipped after a failure, whatever ended the copy.
    ~BehindSink() override { writer_.wait(posted_); }

    bool write(const std::uint8_t* bytes, std::size_t n) override {
        const Piece piece{bytes, n};
        return write_pieces(&piece, 1);
    }
    bool write_pieces(const Piece* pieces, std::size_t count) override {
        if (failed_.load(std::memory_order_acquire)) return false;
        // Each call's list goes into one of a few lists taken in turn, each again only
        // once the call that used it last is written: no allocation for each block.
        const std::uint64_t call = posted_ + 1;
        if (call > kLists) writer_.wait(call - kLists);
        std::vector<Piece>& listed = lists_[call % kLists];
        listed.assign(pieces, pieces + count);
        // Counted once given, so that nothing waits for a call that never went.
        posted_ = writer_.post([this, &listed] {
            // The failure is stored after the error it comes with, for the thread that
            // sees it to find that error.
            if (!failed_.load(std::memory_order_acquire) && !file_.write_pieces(listed.data(), listed.size()))
                failed_.store(true, std::memory_order_release);
        });
        return true;
    }
    // The writing thread takes nothing but this sink's writes, so its tickets count them.
    bool wait_written(std::uint64_t calls) override {
        writer_.wait(calls);
        return !failed_.load(std::memory_order_acquire);
    }

private:
    static constexpr std::uint64_t kLists = 16;
    FileSink& file_;
    SideThread& writer_;
    std::vector<Piece> lists_[kLists];
    std::uint64_t posted_ = 0;  // calls handed to the writing thread
    std::atomic<bool> failed_{false};
};

// One file's copy: made on any thread, given its name on the run's own thread.
struct CopyJob : PoolJob {
    // Where a copy stopped; the run ends with the message that belongs to it.
    // Gone: the input is not there any more (or is a link the walk leaves out), and is
    // simply not rewritten.
    enum Failure { None, Gone, NoMemory, OpenInput, MakeCopy, Read, Write, Sync };

    CopyJob(const Run& run, Copying& copying)
        : shared(copying.shared), input_path(run.input_path), input_name(run.input_name), found_name(run.found_name),
          output_path(run.output_path.text.substr(0, run.output_path.prefix_length) + run.found_name),
          input_directory(run.input_directory), input_leaf(run.input_leaf), number(++copying.files_given),
          hint(copying.taken.note(run.found_name)) {}

    void work(unsigned worker, const std::atomic<bool>& stop) noexcept override {
        try {
            copy(buffers_of[worker], nullptr, &stop);
        } catch (const std::bad_alloc&) {
            failure = NoMemory;
            output.discard();
        }
    }

    // Reads the input and writes the copy, which stays without its name. opened, when
    // given, is called once the input is opened or has failed to open, unless it is gone.
    void copy(WorkerBuffers& buffers, Screen* screen, const std::atomic<bool>* stop,
              const std::function<void()>& opened = {}) {
        InputFile input;
        const bool open = input_directory ? input.open_in(input_directory->fd(), input_leaf) : input.open(input_path);
        if (!open && input.error() == ENOENT) return fail(Gone, 0);
        if (opened) opened();
        if (!open) return fail(OpenInput, input.error());
        input_id = input.id();
        size = input.size();
        is_open.store(true, std::memory_order_release);
        if (!output.make(*shared.directory, found_name, input.mode(), hint)) return fail(MakeCopy, output.error());

        const bool hit = shared.faults.only_file == 0 || shared.faults.only_file == (long long)number;
        if (buffers.held.empty()) buffers.held.resize(kHeld);
        FileSink sink(output, hit ? shared.faults.fail_write_after : -1, buffers.held);
        RewriteResult result;
        if (input.size() >= shared.overlap_from) {
            // A large file is read, searched and written at once, on three threads, in
            // blocks small enough that the three together take no more memory than one
            // large block.
            if (!buffers.overlapped)
                buffers.overlapped.emplace(*shared.pattern, std::min(kOverlapBlock, shared.largest_block),
                                           shared.output_buffer, 512, kOverlapBlocks, kOverlapAreas);
            SideThread reader, writer;
            FileSource source(input, shared, hit ? shared.faults.fail_read_after : -1, screen, stop, bytes_read,
                              &reader);
            BehindSink behind(sink, writer);
            result = rewrite_stream(*shared.pattern, source, behind, *buffers.overlapped);
            if (result.status == RewriteResult::ReadError) return fail(Read, source.error);
        } else {
            // A block a little larger than the file takes it in one read, and the read
            // that finds its end; small files get small buffers.
            const std::uint64_t fits = (input.size() / kPage + 1) * kPage;
            const std::size_t block = std::size_t(std::min<std::uint64_t>(fits, shared.largest_block));
            if (buffers.capacity < block) {
                buffers.rewrite.reset();
                buffers.capacity = std::min(std::max<std::size_t>(block, 64 << 10), shared.largest_block);
                buffers.rewrite.emplace(*shared.pattern, buffers.capacity, shared.output_buffer);
            }
            buffers.rewrite->block = block;
            FileSource source(input, shared, hit ? shared.faults.fail_read_after : -1, screen, stop, bytes_read,
                              nullptr);
            result = rewrite_stream(*shared.pattern, source, sink, *buffers.rewrite);
            if (result.status == RewriteResult::ReadError) return fail(Read, source.error);
        }
        replacements = result.replacements;
        if (result.status == RewriteResult::WriteError || !sink.finish()) return fail(Write, sink.error);
        // A copy that replaces a file must be on the disk first; done here, on many
        // threads at once, the system writes many copies in one go.
        if (output.name_taken() && !(stop && stop->load())) {
            if (hit && shared.faults.fail_sync) return fail(Sync, EIO);
            if (!output.sync()) return fail(Sync, output.error());
        }
    }

    void fail(Failure f, int error_number) {
        failure = f;
        error = error_number;
        output.discard();
    }

    // Made again from the start, on the run's own thread: the last copy is dropped.
    void start_again() {
        output.discard();
        failure = None;
        error = 0;
        replacements = 0;
        bytes_read = 0;
        is_open.store(false, std::memory_order_relaxed);
    }

    const CopyShared& shared;
    WorkerBuffers* buffers_of = nullptr;
    const std::string input_path, input_name, found_name, output_path;
    const std::shared_ptr<DirectoryHandle> input_directory;  // for a file of a tree...
    const std::string input_leaf;                            // ...and its name there
    const std::uint64_t number;  // the file's place in the run, from 1
    const OutputFile::NameHint hint;  // whether its name will be taken when it comes to take it

    Failure failure = None;
    int error = 0;  // the system's reason for the failure, 0 when it gave none
    FileId input_id;
    std::atomic<std::uint64_t> size{0};       // as the system reported it at opening
    std::atomic<std::uint64_t> bytes_read{0};  // so far
    std::atomic<bool> is_open{false};         // the input is open: its line may show
    bool again = false;  // dropped to make room: to be made again when its turn comes
    OutputFile output;
    std::uint64_t replacements = 0;
};

bool is_space_error(int error) { return error == ENOSPC || error == EDQUOT; }

// The end of one file as a one-at-a-time run has it: the first failure ends the run,
// else the copy takes its name and the progress line gets its count. False, with nothing
// done, when the copy failed for want of room while later copies in the making may hold
// it (unless alone): it is to be made again once they are dropped.
bool commit_copy(Run& run, CopyJob& job, bool alone) {
    Screen& screen = run.screen;
    const auto wants_room = [alone](int error) { return !alone && is_space_error(error); };
    switch (job.failure) {
    case CopyJob::NoMemory:
        throw std::bad_alloc();
    case CopyJob::OpenInput:
        fail_with_cause(run, job.input_name, job.error, "error opening input file.");
    default:
        break;
    }
    // A copy of a file of a tree takes its name in its own directory below the output
    // directory, reached by descriptors; a directory not made yet holds no such name.
    const std::size_t cut = job.found_name.rfind('/');
    const bool below = cut != std::string::npos;
    const std::string leaf = below ? job.found_name.substr(cut + 1) : std::string();
    int error = 0;
    const int existing = below ? run.output_tree.directory_of(job.found_name, false, error) : -1;
    if (existing >= 0) job.output.place(existing, leaf);
    // The name as the output directory holds it now, after every earlier copy.
    if (!below || existing >= 0) {
        switch (job.output.check_name(job.input_id)) {
        case OutputFile::Ready:
            break;
        case OutputFile::IsInput:
            fail_run(screen, FailKind::Box, "Output file is the input file itself.");
        case OutputFile::Failed:
            fail_with_cause(run, job.output_path, job.output.error(), "error opening output file.");
        }
    }
    switch (job.failure) {
    case CopyJob::MakeCopy:
        if (wants_room(job.error)) return false;
        fail_with_cause(run, job.output_path, job.error, "error opening output file.");
    case CopyJob::Read:
        fail_with_cause(run, job.input_name, job.error, "error reading input file.");
    default:
        break;
    }
    // The directories a copy in a tree lies in, made as it comes to take its name.
    if (below) {
        const int made = run.output_tree.directory_of(job.found_name, true, error);
        if (made < 0) {
            if (wants_room(error)) return false;
            fail_with_cause(run, job.output_path, error, "error opening output file.");
        }
        job.output.place(made, leaf);
    }
    // The log of the copies made so far is written before this one takes its name.
    check_output_stream(run.screen);
    switch (job.failure) {
    case CopyJob::Write:
    case CopyJob::Sync:
        if (wants_room(job.error)) return false;
        fail_with_cause(run, job.output_path, job.error, "error writing output file.");
    default:
        break;
    }
    switch (job.output.commit(job.input_id)) {
    case OutputFile::Named:
        break;
    case OutputFile::NameIsInput:
        fail_run(screen, FailKind::Box, "Output file is the input file itself.");
    case OutputFile::NameRefused:
        fail_with_cause(run, job.output_path, job.output.error(), "error opening output file.");
    case OutputFile::NotNamed:
        if (wants_room(job.output.error())) return false;
        fail_with_cause(run, job.output_path, job.output.error(), "error writing output file.");
    }
    window_printf(screen.kit, "  %6llu replacement%s\n", (unsigned long long)job.replacements,
                  job.replacements == 1 ? "" : "s");
    return true;
}

// The progress line of a file, as far as its name: the name is data, padded to twelve
// bytes as %-12s would; where UTF-8 characters are drawn as themselves, to twelve cells,
// so that the counts stay in their column.
void show_searching(Kit& kit, const std::string& name) {
    const std::size_t shown = kit.utf8 ? data_cells(name, true).size() : name.size();
    window_put_marked(kit,
                      MarkedText("Searching file -->").data(name).text(std::string(shown < 12 ? 12 - shown : 0, ' ')));
}

// Every copy in the making behind the head is waited for and dropped, to be made again
// when its turn comes: a full disk then fails the head only when it fails alone, as in a
// run one at a time.
void drop_later_copies(Run& run) {
    OrderedPool& pool = *run.copying->pool;
    pool.settle([&run] {
        check_signals(run.screen);
        kit_tick(run.screen.kit);
    });
    pool.for_each([](PoolJob& job) {
        auto& copy = static_cast<CopyJob&>(job);
        copy.start_again();
        copy.again = true;
    });
}

// The oldest copy given: its progress line once its input is open, the wait for it,
// its end. A file that is gone shows nothing.
void commit_head(Run& run) {
    check_signals(run.screen);  // as a one-at-a-time run does at every block
    OrderedPool& pool = *run.copying->pool;
    Screen& screen = run.screen;
    auto& head = static_cast<CopyJob&>(pool.head());
    bool shown = false;
    const auto show = [&] {
        if (shown) return;
        show_searching(screen.kit, head.found_name);
        shown = true;
    };
    if (head.is_open.load(std::memory_order_acquire)) show();
    FileProgress progress;  // from the moment its line shows
    std::unique_ptr<PoolJob> job = pool.take_head([&] {
        check_signals(screen);
        if (!head.is_open.load(std::memory_order_acquire)) return kit_tick(screen.kit);
        show();
        progress.size = head.size;
        progress.done = head.bytes_read.load(std::memory_order_relaxed);
        show_file_progress(screen, progress);
        kit_tick(screen.kit);
    });
    auto& copy = static_cast<CopyJob&>(*job);
    // Made again here, alone, on the run's own thread, as a run one at a time makes it.
    const auto make_again = [&] {
        copy.start_again();
        copy.copy(run.copying->buffers.back(), &screen, nullptr, show);
        // A file gone once its line shows cannot go unmentioned.
        if (copy.failure == CopyJob::Gone && shown) {
            copy.failure = CopyJob::OpenInput;
            copy.error = ENOENT;
        }
    };
    // Out of open files while other copies held theirs: made again now that the files
    // before it are named and closed.
    const bool out_of_files = (copy.failure == CopyJob::OpenInput || copy.failure == CopyJob::MakeCopy) &&
                              (copy.error == EMFILE || copy.error == ENFILE);
    if (copy.again || out_of_files) make_again();
    if (copy.failure == CopyJob::Gone) return;
    show();
    if (commit_copy(run, copy, pool.empty())) return;
    drop_later_copies(run);
    make_again();
    if (copy.failure != CopyJob::Gone) commit_copy(run, copy, true);
}

}  // namespace

CopyingScope::CopyingScope(Run& run) : run_(run) {
    auto copying = std::make_unique<Copying>();
    copying->shared.pattern = &*run.pattern;
    copying->shared.directory = &run.output_directory;
    copying->shared.faults = run.hooks.streams;
    copying->shared.largest_block = run.hooks.block_size;
    copying->shared.overlap_from = run.hooks.overlap_from;
    copying->shared.output_buffer = run.hooks.output_buffer;
    copying->shared.read_pause_ms = run.hooks.read_pause_ms;
    unsigned threads = run.hooks.threads ? run.hooks.threads : default_thread_count();
    // Each copy made and not yet named holds a file open, and a copy in the making two: a
    // few per thread keep the threads busy while the run's own thread names them. Under
    // a tight limit on open files, fewer threads, or one, as a run one at a time needs.
    std::size_t window = 8 * threads;
    const long free = free_file_descriptors();
    if (free >= 0) {
        const long spare = free - kFilesKeptFree;  // for the directories the run reads
        while (threads > 1 && long(window + threads) > spare) {
            threads = threads / 2;
            window = 8 * threads;
        }
        if (threads > 1 && spare < long(window + threads)) threads = 1;
    }
    copying->buffers.resize(threads + 1);  // the last for the run's own thread
    // Reading the names also clears away what copies of a crashed run left behind.
    const int out = run.output_directory.fd();
    copying->taken.start(run.output_directory, [out](const char* name) { remove_stale_temporary(out, name); });
    if (threads > 1) copying->pool = std::make_unique<OrderedPool>(threads, window);
    run.copying = copying.release();
}

CopyingScope::~CopyingScope() {
    delete run_.copying;  // the threads first, then what they used
    run_.copying = nullptr;
}

void rewrite_file(Run& run) {
    Copying& copying = *run.copying;
    auto job = std::make_unique<CopyJob>(run, copying);
    if (!copying.pool) {
        job->copy(copying.buffers.back(), &run.screen, nullptr, [&run] { show_searching(run.screen.kit, run.found_name); });
        if (job->failure != CopyJob::Gone) commit_copy(run, *job, true);
        return;
    }
    while (copying.pool->full()) commit_head(run);
    job->buffers_of = copying.buffers.data();
    copying.pool->submit(std::move(job));
}

void commit_ready_copies(Run& run) {
    if (!run.copying || !run.copying->pool) return;
    OrderedPool& pool = *run.copying->pool;
    pool.hand_over();
    while (!pool.empty() && pool.head_done()) commit_head(run);
}

void finish_pending_copies(Run& run) {
    if (!run.copying || !run.copying->pool) return;
    while (!run.copying->pool->empty()) commit_head(run);
}

}  // namespace tvr
