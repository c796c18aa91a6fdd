// Work done on a few threads at once and taken back in the order it was given. The
// threads of the program live here and nowhere else: the jobs they run touch no screen
// and end no run; everything a user can see is done by the thread that takes the
// results back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tvr {

// The threads a run uses: as many as the processors this process may run on, at most 8.
unsigned default_thread_count();

// One piece of work for a worker thread.
struct PipelineJob {
    virtual ~PipelineJob() = default;
    // Runs on worker `worker` (0 to threads - 1). `stop` becomes true when the run is
    // ending: the job should give up as soon as it can. It must not throw.
    virtual void work(unsigned worker, const std::atomic<bool>& stop) noexcept = 0;
};

class Pipeline {
public:
    // threads workers; at most `window` jobs given and not yet taken back.
    Pipeline(unsigned threads, std::size_t window);
    ~Pipeline();  // stops the workers, waits for them, and drops the jobs not taken back
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // These are for the one thread that gives the jobs and takes them back.
    bool full() const { return slots_.size() >= window_; }
    bool empty() const { return slots_.empty(); }
    void submit(std::unique_ptr<PipelineJob> job);
    // The oldest job not taken back; its work may still be going on.
    PipelineJob& head() { return *slots_.front().job; }
    // Waits until the head's work is done and hands the head back. While it waits, poll
    // is called about every 25 ms; it may throw, which leaves the head where it was.
    std::unique_ptr<PipelineJob> take_head(const std::function<void()>& poll);

private:
    struct Slot {
        std::unique_ptr<PipelineJob> job;
        bool done = false;
    };
    void work_loop(unsigned worker);

    std::mutex mutex_;
    std::condition_variable work_given_, head_done_;
    std::deque<Slot> slots_;  // given and not taken back, in order: the first is the head
    std::size_t started_ = 0;  // how many of them a worker has begun
    std::atomic<bool> stop_{false};
    std::size_t window_;
    std::vector<std::thread> workers_;
};

}  // namespace tvr
