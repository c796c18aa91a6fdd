// Input files rewritten into the output directory, each with its progress line. The
// rewriting may go on for several files at once on other threads; what a user can see
// (the progress lines, each copy taking its name, the first failure) happens here, on
// the run's own thread, in the order the files were given.
#include "driver/file_specs.h"

#include <cerrno>
#include <limits>

#include "driver/commit.h"
#include "driver/copy_job.h"
#include "driver/diff_job.h"
#include "driver/in_place_job.h"
#include "driver/ordered_pool.h"
#include "driver/staged_files.h"
#include "screen/progress.h"
#include "driver/taken_names.h"
#include "platform/files.h"

namespace tvr {

// Copies that replace files, put on the disk on a thread of their own while the run's
// own thread names the copies before them.
struct SyncAhead {
    std::unique_ptr<SideThread> thread;
    std::vector<FileWork*> batch;  // in flight, in the run's order: each written whole before it began
    std::uint64_t ticket = 0;
    int error = 0;  // the side thread's, read once it is done
};

struct Copying {
    CopyShared shared;
    StagedFiles staged;  // a change in place: what is ready to be renamed
    std::vector<WorkerBuffers> buffers;  // one set per worker, or one for the run's own thread
    std::unique_ptr<OrderedPool> pool;      // none with a single thread: each file is done in turn
    SyncAhead ahead;                        // ended before the pool, whose jobs it points to
    std::atomic<unsigned> helpers{0};       // threads free to search a large file
    std::uint64_t files_given = 0;
    std::size_t retired_most = 0;  // copies named and not yet closed, at most
    TakenNames taken;
};

namespace {

constexpr long kFilesKeptFree = 32;  // open files left for the rest of the run

// Waits for the sync in flight; with keep, its copies count as on the disk if it succeeded.
void end_sync_ahead(Run& run, bool keep) {
    SyncAhead& s = run.copying->ahead;
    if (s.batch.empty()) return;
    s.thread->wait(s.ticket);
    if (keep && s.error == 0) {
        for (FileWork* work : s.batch) {
            // A copy the test's disk fails to keep is left to its own sync.
            if (run.hooks.sync_fails && run.hooks.sync_fails(work->file.input_name) != 0) continue;
            if (OutputFile* copy = work->copy_to_sync()) copy->synced_with_file_system();
        }
    }
    s.batch.clear();
}

// Adds to batch the copies made behind the head, in order, that replace files and are
// not on the disk yet.
void add_copies_made_to_sync(Run& run, std::vector<FileWork*>& batch) {
    run.copying->pool->for_each_done([&batch](PoolJob& job) {
        auto& work = static_cast<FileWork&>(job);
        if (work.copy_to_sync() && !work.again) batch.push_back(&work);
        return true;
    });
}

// Starts putting on the disk the copies made behind the head that replace files, when
// no sync is in flight: by the time they come to take their names, they are there.
void start_sync_ahead(Run& run) {
    SyncAhead& s = run.copying->ahead;
    if (!s.batch.empty()) return;
    add_copies_made_to_sync(run, s.batch);
    if (s.batch.size() < 2) {  // one copy alone gets its own sync at its turn
        s.batch.clear();
        return;
    }
    if (!s.thread) s.thread = std::make_unique<SideThread>();
    const OutputDirectory* directory = &run.output_directory;
    s.ticket = s.thread->post([&s, directory] { s.error = directory->sync_file_system(); });
}

// Every copy in the making behind the head is waited for and dropped, to be made again
// when its turn comes: a full disk then fails the head only when it fails alone, as in a
// run one at a time.
void drop_later_copies(Run& run) {
    end_sync_ahead(run, false);
    OrderedPool& pool = *run.copying->pool;
    pool.settle([&run] {
        check_signals(run.screen);
        kit_tick(run.screen.kit);
    });
    pool.for_each([](PoolJob& job) {
        auto& work = static_cast<FileWork&>(job);
        work.start_again();
        work.again = true;
    });
}

// The copies that replace files, from the head on as far as they are made, are put on
// the disk together: one wait for them all, and the system writes them in one go.
void sync_with_those_made(Run& run, FileWork& head) {
    if (!head.copy_to_sync()) return;
    const std::vector<FileWork*>& ahead = run.copying->ahead.batch;
    if (!ahead.empty() && ahead.front() == &head) end_sync_ahead(run, true);
    if (!head.copy_to_sync()) return;
    std::vector<FileWork*> batch{&head};
    add_copies_made_to_sync(run, batch);
    sync_copies(batch, run);
}

// The oldest file given: its progress line once its input is open, the wait for it,
// its end. A file that is gone shows nothing.
void commit_head(Run& run) {
    check_signals(run.screen);  // as a one-at-a-time run does at every block
    OrderedPool& pool = *run.copying->pool;
    Screen& screen = run.screen;
    auto& head = static_cast<FileWork&>(pool.head());
    bool shown = false;
    const auto show = [&] {
        if (shown) return;
        screen.reporter->file_started(head.file.found_name);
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
        screen.reporter->file_progress(progress);
        kit_tick(screen.kit);
    });
    auto& work = static_cast<FileWork&>(*job);
    // Made again here, alone, on the run's own thread, as a run one at a time makes it.
    const auto make_again = [&] {
        work.start_again();
        work.make(run.copying->buffers.back(), &screen, nullptr, show);
        // A file gone once its line shows cannot go unmentioned.
        if (work.failure == FileWork::Gone && shown) {
            work.failure = FileWork::OpenInput;
            work.error = ENOENT;
        }
    };
    // Out of open files while other copies held theirs: made again now that the files
    // before it are named and closed.
    const bool out_of_files = (work.failure == FileWork::OpenInput || work.failure == FileWork::MakeCopy) &&
                              (work.error == EMFILE || work.error == ENFILE);
    if (out_of_files) pool.drop_retired();  // the files of those named are closed first
    if (work.again || out_of_files) make_again();
    if (work.failure != FileWork::Gone) {
        show();
        sync_with_those_made(run, work);
        WorkerBuffers& own = run.copying->buffers.back();
        if (!work.commit(run, pool.empty(), own)) {
            drop_later_copies(run);
            make_again();
            if (work.failure != FileWork::Gone) work.commit(run, true, own);
        }
    }
    // Its files are closed by a worker, not by the thread that names the copies.
    pool.retire(std::move(job), run.copying->retired_most);
    start_sync_ahead(run);
}

// The work a file takes: its diff, or its copy.
std::unique_ptr<FileWork> make_work(Run& run, Copying& copying, FileJob file) {
    std::string output_path = run.output_path.text.substr(0, run.output_path.prefix_length) + file.found_name;
    const std::uint64_t number = ++copying.files_given;
    if (run.output == RunOutput::Diff)
        return std::make_unique<DiffJob>(copying.shared, std::move(file), std::move(output_path), number);
    if (run.in_place)
        return std::make_unique<InPlaceJob>(copying.shared, std::move(file), std::move(output_path), number);
    const OutputFile::NameHint hint = copying.taken.note(file.found_name);
    return std::make_unique<CopyJob>(copying.shared, std::move(file), std::move(output_path), number, hint);
}

}  // namespace

CopyingScope::CopyingScope(Run& run) : run_(run) {
    auto copying = std::make_unique<Copying>();
    copying->shared.pattern = &*run.pattern;
    copying->shared.directory = &run.output_directory;
    copying->shared.largest_block = run.hooks.block_size;
    copying->shared.overlap_from = run.hooks.overlap_from;
    // With one processor the reading and writing threads would only take turns with the
    // search on it, and their waits would spin on the only core: a large file is then
    // read, searched and written on the run's own thread, with blocking calls.
    if (run.hooks.threads == 0 && default_thread_count() == 1)
        copying->shared.overlap_from = std::numeric_limits<std::uint64_t>::max();
    copying->shared.output_buffer = run.hooks.output_buffer;
    copying->shared.unnamed_copies = run.hooks.unnamed_copies;
    copying->shared.source_around = run.hooks.source_around;
    copying->shared.sink_around = run.hooks.sink_around;
    unsigned threads = run.hooks.threads ? run.hooks.threads : default_thread_count();
    // Each copy made and not yet named holds a file open, and a copy in the making two: a
    // few per thread keep the threads busy while the run's own thread names them; a copy
    // named holds its file until a worker closes it. Under a tight limit on open files,
    // fewer threads, or one, as a run one at a time needs.
    std::size_t window = 8 * threads;
    const auto files_held = [&] { return long(window + 3 * threads); };
    const long free = free_file_descriptors();
    if (free >= 0) {
        const long spare = free - kFilesKeptFree;  // for the directories the run reads
        while (threads > 1 && files_held() > spare) {
            threads = threads / 2;
            window = 8 * threads;
        }
        if (threads > 1 && spare < files_held()) threads = 1;
    }
    copying->retired_most = 2 * threads;
    // As many threads again as the workers search a large file, for one at a time: the
    // workers are then mostly waiting for it, or busy with small files.
    if (threads > 1) {
        copying->helpers = threads;
        copying->shared.helpers = &copying->helpers;
    }
    copying->shared.chunk_size = run.hooks.chunk_size;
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

void rewrite_file(Run& run, FileJob file) {
    Copying& copying = *run.copying;
    std::unique_ptr<FileWork> job = make_work(run, copying, std::move(file));
    if (!copying.pool) {
        FileWork& work = *job;
        work.make(copying.buffers.back(), &run.screen, nullptr,
                  [&] { run.screen.reporter->file_started(work.file.found_name); });
        if (work.failure != FileWork::Gone) work.commit(run, true, copying.buffers.back());
        return;
    }
    while (copying.pool->full()) commit_head(run);
    job->buffers_of = copying.buffers.data();
    copying.pool->submit(std::move(job));
}

StagedFiles& staged_files(Run& run) { return run.copying->staged; }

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

bool release_held_files(Run& run) {
    if (!run.copying || !run.copying->pool) return false;
    finish_pending_copies(run);
    run.copying->pool->drop_retired();
    return true;
}

}  // namespace tvr
