// Work done on a few threads at once and taken back in the order it was given. The
// threads of the program live here and nowhere else: the jobs they run touch no screen
// and end no run; everything a user can see is done by the thread that takes the
// results back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tvr {

// The threads a run uses: as many as the processors this process may run on, at most 8.
unsigned default_thread_count();

// Every thread of the program is started here, with the run's signals blocked, so that
// they reach the run's own thread.
std::thread start_thread(std::function<void()> body);

// Calls each(i) for every i below count, on up to `threads` threads at once, and returns
// when every call has returned: for work that mostly waits on the system, as putting
// files on the disk does, many at once.
void for_each_at_once(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& each);
// The same with the calling thread only waiting, calling poll about every 25 ms: a wait
// that a signal can end. When poll throws, no further call begins, those begun are
// waited for, and the exception goes on.
void for_each_at_once(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& each,
                      const std::function<void()>& poll);

// One piece of work for a worker thread.
struct PoolJob {
    virtual ~PoolJob() = default;
    // Runs on worker `worker` (0 to threads - 1). `stop` becomes true when the run is
    // ending: the job should give up as soon as it can. It must not throw.
    virtual void work(unsigned worker, const std::atomic<bool>& stop) noexcept = 0;
};

// Jobs are given and taken back by one thread, the giver; the workers only run them.
// They lie in a ring of `window` places, so that workers and giver meet only in a few
// counters and sleep only when there is nothing for them.
class OrderedPool {
public:
    // threads workers; at most `window` jobs given and not yet taken back.
    OrderedPool(unsigned threads, std::size_t window);
    ~OrderedPool();  // stops the workers, waits for them, and drops the jobs not taken back
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    bool full() const { return held_ - taken_ >= ring_.size(); }
    bool empty() const { return held_ == taken_; }
    // Jobs are handed to the workers a few at a time, so that they wake less often.
    void submit(std::unique_ptr<PoolJob> job);
    // The oldest job not taken back; its work may still be going on.
    PoolJob& head() { return *ring_[taken_ % ring_.size()].job; }
    // Waits until the head's work is done and hands the head back. While it waits, poll
    // is called about every 25 ms; it may throw, which leaves the head where it was.
    std::unique_ptr<PoolJob> take_head(const std::function<void()>& poll);
    // Whether the head's work is done, without waiting.
    bool head_done() const;
    // Gives the jobs held back for a batch to the workers now.
    void hand_over();
    // Waits, polling as take_head does, until the work of every job given is done;
    // then, until more are given, the jobs are the giver's alone.
    void settle(const std::function<void()>& poll);
    // Calls each with the jobs not taken back whose work is done, oldest first, up to the
    // first not done or until each returns false: done, they are the giver's alone.
    void for_each_done(const std::function<bool(PoolJob&)>& each);
    // Calls each with every job given and not taken back, oldest first; only once settled.
    void for_each(const std::function<void(PoolJob&)>& each);
    // A job taken back and done with, for a worker to drop between its jobs: closing the
    // files it holds then costs the giver nothing. With `most` already waiting, the
    // giver drops it itself, so that no more than `most` jobs stay open for it.
    void retire(std::unique_ptr<PoolJob> job, std::size_t most);
    // Drops every retired job now, on the giver's thread: their files are closed on return.
    void drop_retired();

private:
    struct Slot {
        std::unique_ptr<PoolJob> job;
        std::atomic<bool> done{false};
    };
    void wait_done(Slot& slot, const std::function<void()>& poll);
    bool claim(std::uint64_t& n);  // a worker takes the next job not begun
    void drop_retired_into(std::vector<std::unique_ptr<PoolJob>>& dropped);
    void work_loop(unsigned worker);

    std::vector<Slot> ring_;
    // Counts of jobs since the start: taken_ <= handed_ <= held_ on the giver's side,
    // begun_ <= handed_ on the workers'.
    std::uint64_t taken_ = 0, held_ = 0;
    std::atomic<std::uint64_t> handed_{0}, begun_{0};
    std::size_t batch_;

    std::mutex mutex_;  // only for sleeping and waking
    std::condition_variable work_given_, head_done_;
    std::atomic<unsigned> sleeping_{0};
    std::atomic<bool> head_awaited_{false};
    std::atomic<bool> watching_{false};
    std::atomic<bool> stop_{false};

    std::vector<std::unique_ptr<PoolJob>> retiring_;  // the giver's, not handed over yet
    std::mutex retired_mutex_;
    std::vector<std::unique_ptr<PoolJob>> retired_;
    std::atomic<std::size_t> retired_count_{0};

    std::vector<std::thread> workers_;
};

// Where the one thread that gives tasks waits for them: a short look first, then sleep
// until a task done wakes it. Both are called with the giver's mutex held for sleep and
// wake; what done() looks at is changed by the tasks.
class TaskWaiter {
public:
    // Waits until done() holds.
    void wait(std::mutex& mutex, const std::function<bool()>& done);
    // A task is done: the waiter, if asleep and what it waits for has come, is woken.
    // With the mutex held. Looked at here, so that a waiter for many tasks is woken
    // once, not for each: waking a thread costs most where the processors are busy.
    void task_done() {
        if (awaited_ && (*awaited_)()) woken_.notify_one();
    }

private:
    std::condition_variable woken_;
    const std::function<bool()>* awaited_ = nullptr;  // what the giver sleeps until
};

// One thread that runs the tasks given to it one after another, in the order given: the
// reading or the writing of one large file, overlapped with its search on the thread
// that gives them. Tasks must not throw.
class SideThread {
public:
    SideThread();
    ~SideThread();  // runs the tasks already given, then ends
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Gives a task; its ticket is the count of tasks given so far, from 1.
    std::uint64_t post(std::function<void()> task);
    // Waits until the tasks up to `ticket` are done.
    void wait(std::uint64_t ticket);
    // Whether they are, without waiting.
    bool done(std::uint64_t ticket) const { return finished_.load(std::memory_order_acquire) >= ticket; }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable given_;
    TaskWaiter waiter_;
    // The tasks given and not yet taken, in a ring that grows only when full, so that
    // giving a task allocates nothing once the ring is large enough.
    std::vector<std::function<void()>> ring_ = std::vector<std::function<void()>>(16);
    std::size_t first_ = 0, waiting_ = 0;
    std::uint64_t posted_ = 0;
    std::atomic<std::uint64_t> posted_seen_{0};  // posted_, for the thread's look before sleeping
    std::atomic<std::uint64_t> finished_{0};
    bool sleeping_ = false;  // the thread sleeps until a task is given
    bool stop_ = false;
    std::thread thread_;
};

// Threads that share one list of tasks, each taken by whichever thread is free, the
// urgent ones first: the chunks of one large file, read and searched, and the output of
// those whose matches are kept, which the writing waits for. Tasks must not throw.
class HelperGang {
public:
    explicit HelperGang(unsigned threads);
    ~HelperGang();  // runs the tasks already given, then ends
    HelperGang(const HelperGang&) = delete;
    HelperGang& operator=(const HelperGang&) = delete;

    void post(std::function<void()> task, bool urgent);
    // Waits until done() holds. Only the tasks change what it looks at, and the one
    // thread that gives the tasks waits.
    void wait_until(const std::function<bool()>& done);
    // Waits until every task given is done.
    void settle();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable given_;
    TaskWaiter waiter_;
    std::deque<std::function<void()>> urgent_, other_;
    std::uint64_t posted_ = 0;
    std::atomic<std::uint64_t> posted_seen_{0};  // posted_, for the threads' look before sleeping
    std::atomic<std::uint64_t> finished_count_{0};
    bool stop_ = false;
    unsigned sleeping_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace tvr
