/*
 * Runs jobs on worker threads and hands them back in the order given. Workers start jobs from the
 * front of one queue under the mutex but run them unlocked, so later jobs may finish first;
 * take_head still waits for the oldest. Call it only while a job is queued, and ask full() before
 * submit, which does not check the window.
 */
#include "driver/pipeline.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace tvr {

unsigned default_thread_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 1;
    // If the call fails, n stays 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    return unsigned(std::clamp(n, 1, 8));
}

Pipeline::Pipeline(unsigned threads, std::size_t window) : window_(std::max<std::size_t>(window, 1)) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work_loop(i); });
}

Pipeline::~Pipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_given_.notify_all();
    for (std::thread& t : workers_) t.join();
    slots_.clear();
}

void Pipeline::submit(std::unique_ptr<PipelineJob> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.push_back(Slot{std::move(job), false});
    }
    work_given_.notify_one();
}

std::unique_ptr<PipelineJob> Pipeline::take_head(const std::function<void()>& poll) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPollEvery = std::chrono::milliseconds(25);
    auto next_poll = Clock::now() + kPollEvery;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (slots_.front().done) {
            std::unique_ptr<PipelineJob> job = std::move(slots_.front().job);
            slots_.pop_front();
            // Removing the head shifts the later slots down by one, so the index of the next job
            // to start must follow.
            --started_;
            return job;
        }
        if (head_done_.wait_until(lock, next_poll) == std::cv_status::timeout) {
            lock.unlock();
            poll();
            lock.lock();
            next_poll = Clock::now() + kPollEvery;
        }
    }
}

void Pipeline::work_loop(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_given_.wait(lock, [this] { return stop_ || started_ < slots_.size(); });
        if (stop_) return;
        // A slot stays where it is until its job is done and taken back.
        Slot& slot = slots_[started_++];
        lock.unlock();
        slot.job->work(worker, stop_);
        lock.lock();
        slot.done = true;
        if (&slot == &slots_.front()) head_done_.notify_one();
    }
}

}  // namespace tvr
