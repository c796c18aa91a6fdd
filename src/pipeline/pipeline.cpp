#include "pipeline/pipeline.h"

#include <cerrno>
#include <limits>

#include "kit/kit.h"
#include "pipeline/commit.h"
#include "pipeline/copy_job.h"
#include "pipeline/diff_job.h"
#include "pipeline/in_place_job.h"
#include "pipeline/review_job.h"
#include "pipeline/shown_watch.h"
#include "platform/in_place.h"

namespace tvr {

namespace {

constexpr long kFilesKeptFree = 32;  // open files left for the rest of the run
// New contents held open at once, at most, until they are put on the disk: past some
// thousands, holding more saves nothing.
constexpr std::size_t kMostStagedOpen = 65536;

}  // namespace

Pipeline::Pipeline(Screen& screen, const PipelineSetup& setup)
    : screen_(screen), writes_(setup.writes), pattern_(*setup.pattern), output_prefix_(setup.output_prefix),
      hooks_(setup.hooks), review_(setup.review), review_opens_itself_(setup.review_opens_itself),
      at_{screen, totals_, output_directory_, output_tree_, staged_, hooks_.disk ? *hooks_.disk : own_disk_} {
    // When this fails (the name is an ordinary file, say), the first copy cannot be made.
    if (writes_ == Writes::Copies) output_directory_.open(setup.output_directory);
    // A change in place holds each directory with a changed file open until the end.
    if (writes_ == Writes::InPlace) raise_open_files_limit();
    output_tree_.start(output_directory_);
    shared_.pattern = &pattern_;
    shared_.directory = &output_directory_;
    shared_.largest_block = hooks_.block_size;
    shared_.overlap_from = hooks_.overlap_from;
    // With one processor the reading and writing threads would only take turns with the
    // search on it, and their waits would spin on the only core: a large file is then
    // read, searched and written on the run's own thread, with blocking calls.
    if (hooks_.threads == 0 && default_thread_count() == 1)
        shared_.overlap_from = std::numeric_limits<std::uint64_t>::max();
    shared_.output_buffer = hooks_.output_buffer;
    shared_.unnamed_copies = hooks_.unnamed_copies;
    shared_.streams = hooks_.streams ? hooks_.streams.get() : &own_streams_;
    shared_.disk = &at_.disk;
    unsigned threads = hooks_.threads ? hooks_.threads : default_thread_count();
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
    retired_most_ = 2 * threads;
    // A change in place holds each new content open from its making to its rename, and
    // each directory with one, as far as the open files the rest of the run needs allow.
    if (writes_ == Writes::InPlace) {
        const std::size_t needed = 2 * window + 3 * threads + kFilesKeptFree + DirectoryChain::kMostOpen;
        staged_.start(at_.disk, [this] { check_signals(screen_); }, files_to_spare(needed, kMostStagedOpen));
    }
    // As many threads again as the workers search a large file, for one at a time: the
    // workers are then mostly waiting for it, or busy with small files.
    if (threads > 1) {
        helpers_ = threads;
        shared_.helpers = &helpers_;
    }
    shared_.chunk_size = hooks_.chunk_size;
    shared_.binary_as_text = setup.binary_as_text;
    shared_.own_chunk = hooks_.own_chunk;
    buffers_.resize(threads + 1);  // the last for the run's own thread
    // Reading the names also clears away what copies of a crashed run left behind.
    const int out = output_directory_.fd();
    taken_.start(output_directory_, [out](const char* name) { remove_stale_temporary(out, name); });
    if (threads > 1) pool_ = std::make_unique<OrderedPool>(threads, window);
}

Pipeline::~Pipeline() = default;

void Pipeline::poll() {
    check_signals(screen_);
    kit_tick(screen_.kit);
}

// Waits for the sync in flight; with keep, its copies count as on the disk if it succeeded.
void Pipeline::end_sync_ahead(bool keep) {
    SyncAhead& s = ahead_;
    if (s.batch.empty()) return;
    s.thread->wait(s.ticket);
    if (keep && s.error == 0) {
        for (FileWork* work : s.batch) {
            // A copy its disk did not keep with the rest is left to its own sync.
            if (!at_.disk.file_system_keeps(work->file.input_name)) continue;
            if (OutputFile* copy = work->copy_to_sync()) copy->synced_with_file_system();
        }
    }
    s.batch.clear();
}

// Adds to batch the copies made behind the head, in order, that replace files and are
// not on the disk yet.
void Pipeline::add_copies_made_to_sync(std::vector<FileWork*>& batch) {
    pool_->for_each_done([&batch](PoolJob& job) {
        auto& work = static_cast<FileWork&>(job);
        if (work.copy_to_sync() && !work.again) batch.push_back(&work);
        return true;
    });
}

// Starts putting on the disk the copies made behind the head that replace files, when
// no sync is in flight: by the time they come to take their names, they are there.
void Pipeline::start_sync_ahead() {
    if (writes_ != Writes::Copies) return;  // only copies replace files as they go
    SyncAhead& s = ahead_;
    if (!s.batch.empty()) return;
    add_copies_made_to_sync(s.batch);
    if (s.batch.size() < 2) {  // one copy alone gets its own sync at its turn
        s.batch.clear();
        return;
    }
    if (!s.thread) s.thread = std::make_unique<SideThread>();
    const DiskSync* disk = &at_.disk;
    const OutputDirectory* directory = &output_directory_;
    s.ticket = s.thread->post([&s, disk, directory] { s.error = disk->sync_file_system(*directory); });
}

// Every copy in the making behind the head is waited for and dropped, to be made again
// when its turn comes: a full disk then fails the head only when it fails alone, as in a
// run one at a time.
void Pipeline::drop_later_copies() {
    end_sync_ahead(false);
    pool_->settle([this] { poll(); });
    pool_->for_each([](PoolJob& job) {
        auto& work = static_cast<FileWork&>(job);
        work.start_again();
        work.again = true;
    });
}

// The copies that replace files, from the head on as far as they are made, are put on
// the disk together: one wait for them all, and the system writes them in one go.
void Pipeline::sync_with_those_made(FileWork& head) {
    if (!head.copy_to_sync()) return;
    const std::vector<FileWork*>& ahead = ahead_.batch;
    if (!ahead.empty() && ahead.front() == &head) end_sync_ahead(true);
    if (!head.copy_to_sync()) return;
    std::vector<FileWork*> batch{&head};
    add_copies_made_to_sync(batch);
    sync_copies(batch, at_);
}

// The oldest file given: its progress line once its input is open, the wait for it,
// its commit. A file that is gone shows nothing.
void Pipeline::commit_head() {
    check_signals(screen_);  // as a one-at-a-time run does at every block
    OrderedPool& pool = *pool_;
    auto& head = static_cast<FileWork&>(pool.head());
    // A review shows no progress lines: the pass that writes shows them.
    bool shown = writes_ == Writes::Review;
    const auto show = [&] {
        if (shown) return;
        screen_.reporter->file_started(head.file.found_name);
        shown = true;
    };
    if (head.is_open.load(std::memory_order_acquire)) show();
    FileProgress progress;  // from the moment its line shows
    std::unique_ptr<PoolJob> job = pool.take_head([&] {
        check_signals(screen_);
        if (!head.is_open.load(std::memory_order_acquire)) return kit_tick(screen_.kit);
        show();
        if (writes_ == Writes::Review) return kit_tick(screen_.kit);
        progress.size = head.size;
        progress.done = head.bytes_read.load(std::memory_order_relaxed);
        screen_.reporter->file_progress(progress);
        kit_tick(screen_.kit);
    });
    auto& work = static_cast<FileWork&>(*job);
    WorkerBuffers& own = buffers_.back();
    // Made again here, alone, on the run's own thread, as a run one at a time makes it.
    const auto make_again = [&] {
        work.start_again();
        ShownWatch watch(screen_, work, show);
        work.make(own, watch);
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
    if (out_of_files) {
        pool.drop_retired();  // the files of those named are closed first
        staged_.let_go();     // and the new contents staged, once on the disk
    }
    if (work.again || out_of_files) make_again();
    if (work.failure != FileWork::Gone) {
        show();
        sync_with_those_made(work);
        if (!work.commit(at_, pool.empty(), own)) {
            drop_later_copies();
            make_again();
            if (work.failure != FileWork::Gone) work.commit(at_, true, own);
        }
    }
    // Its files are closed by a worker, not by the thread that names the copies.
    pool.retire(std::move(job), retired_most_);
    start_sync_ahead();
}

// The work a file takes: its diff, its new content, or its copy.
std::unique_ptr<FileWork> Pipeline::make_work(FoundFile file) {
    std::string output_path = output_prefix_ + file.found_name;
    const std::uint64_t number = ++files_given_;
    if (writes_ == Writes::Review)
        return std::make_unique<ReviewJob>(shared_, std::move(file), std::move(output_path), number, *review_,
                                           review_opens_itself_);
    std::unique_ptr<FileWork> work = make_job(std::move(file), std::move(output_path), number);
    if (review_) work->choices = review_->choices_for(number, work->file.input_path);
    return work;
}

std::unique_ptr<FileWork> Pipeline::make_job(FoundFile file, std::string output_path, std::uint64_t number) {
    switch (writes_) {
    case Writes::Diff:
        return std::make_unique<DiffJob>(shared_, std::move(file), std::move(output_path), number);
    case Writes::InPlace:
        return std::make_unique<InPlaceJob>(shared_, std::move(file), std::move(output_path), number, meetings_);
    case Writes::Copies:
    case Writes::StandardOutput:  // the filter has no files: see filter.h
    case Writes::Review:
        break;
    }
    const OutputFile::NameHint hint = taken_.note(file.found_name);
    return std::make_unique<CopyJob>(shared_, std::move(file), std::move(output_path), number, hint);
}

void Pipeline::rewrite_file(FoundFile file) {
    if (writes_ == Writes::Review && review_->over()) return;  // nothing more is asked
    std::unique_ptr<FileWork> job = make_work(std::move(file));
    if (!pool_) {
        FileWork& work = *job;
        ShownWatch watch(screen_, work, [&] { screen_.reporter->file_started(work.file.found_name); });
        work.make(buffers_.back(), watch);
        if (work.failure != FileWork::Gone) work.commit(at_, true, buffers_.back());
        return;
    }
    while (pool_->full()) commit_head();
    job->buffers_of = buffers_.data();
    pool_->submit(std::move(job));
}

void Pipeline::commit_ready() {
    if (!pool_) return;
    pool_->hand_over();
    while (!pool_->empty() && pool_->head_done()) commit_head();
}

void Pipeline::finish_pending() {
    if (!pool_) return;
    while (!pool_->empty()) commit_head();
}

bool Pipeline::release_held_files() {
    if (!pool_) return false;
    finish_pending();
    pool_->drop_retired();
    return true;
}

void Pipeline::finish() {
    finish_pending();
    if (writes_ != Writes::InPlace) return;
    check_output_stream(screen_);  // a log that could not be written replaces nothing
    staged_.replace_all(screen_);
}

}  // namespace tvr
