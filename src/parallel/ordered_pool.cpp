#include "parallel/ordered_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/processors.h"
#include "platform/signals.h"

namespace tvr {

namespace {

using Clock = std::chrono::steady_clock;
// How long the giver looks for the head before it sleeps: going to sleep and being
// woken cost more than a short look when the head is nearly done.
constexpr auto kSpin = std::chrono::microseconds(30);
// How long one idle worker at a time looks out for the next batch: the giver then need
// not pay for a wake-up, which costs it more than naming a few copies.
constexpr auto kWatch = std::chrono::microseconds(1000);
constexpr auto kPollEvery = std::chrono::milliseconds(25);

// Looks at done until it is true or spin has passed; whether it became true.
template <typename Done>
bool spin_until(Done done, Clock::duration spin = kSpin) {
    const auto until = Clock::now() + spin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (Clock::now() >= until) return false;
    }
}

}  // namespace

unsigned default_thread_count() { return std::min(processors_available(), 8u); }

std::thread start_thread(std::function<void()> body) {
    const SignalsBlocked blocked;
    return std::thread(std::move(body));
}

void for_each_at_once(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& each) {
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) each(i);
    };
    std::vector<std::thread> helpers;
    const std::size_t more = std::min<std::size_t>(threads, count) - (count > 0 ? 1 : 0);
    helpers.reserve(more);
    for (std::size_t t = 0; t < more; ++t) helpers.push_back(start_thread(loop));
    loop();
    for (std::thread& t : helpers) t.join();
}

void for_each_at_once(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& each,
                      const std::function<void()>& poll) {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;  // threads not yet through
    const auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) each(i);
        const std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0) ended.notify_one();
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count);
    helpers.reserve(wanted);
    for (std::size_t t = 0; t < wanted; ++t) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++running;
        }
        try {
            helpers.push_back(start_thread(loop));
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> lock(mutex);
            --running;
            break;
        }
    }
    if (helpers.empty()) {  // no thread to be had: the calls are made here
        for (std::size_t i = 0; i < count; ++i) each(i);
        return;
    }
    const auto all_ended = [&] { return running == 0; };
    try {
        for (std::unique_lock<std::mutex> lock(mutex); !ended.wait_for(lock, kPollEvery, all_ended);) {
            lock.unlock();
            poll();
            lock.lock();
        }
    } catch (...) {
        next.store(count, std::memory_order_relaxed);  // nothing more begins
        for (std::thread& t : helpers) t.join();
        throw;
    }
    for (std::thread& t : helpers) t.join();
}

OrderedPool::OrderedPool(unsigned threads, std::size_t window)
    : ring_(std::max<std::size_t>(window, 1)), batch_(std::max<std::size_t>(ring_.size() / 4, 1)) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.push_back(start_thread([this, i] { work_loop(i); }));
}

OrderedPool::~OrderedPool() {
    stop_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    work_given_.notify_all();
    for (std::thread& t : workers_) t.join();
    for (Slot& slot : ring_) slot.job.reset();
    retiring_.clear();
    retired_.clear();
}

void OrderedPool::submit(std::unique_ptr<PoolJob> job) {
    Slot& slot = ring_[held_ % ring_.size()];
    slot.job = std::move(job);
    slot.done.store(false, std::memory_order_relaxed);
    ++held_;
    if (held_ - handed_.load(std::memory_order_relaxed) >= batch_) hand_over();
}

void OrderedPool::hand_over() {
    if (handed_.load(std::memory_order_relaxed) == held_) return;
    handed_.store(held_);
    // A worker looking out for work finds it and wakes others as it piles up; without
    // one, a sleeping worker is woken.
    if (sleeping_.load() > 0 && !watching_.load()) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        work_given_.notify_one();
    }
}

bool OrderedPool::claim(std::uint64_t& n) {
    n = begun_.load();
    while (n < handed_.load())
        if (begun_.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

std::unique_ptr<PoolJob> OrderedPool::take_head(const std::function<void()>& poll) {
    // The head may be among the held jobs; the others wait for their batch, so that
    // workers are woken for many jobs at a time, not for each.
    if (handed_.load(std::memory_order_relaxed) <= taken_) hand_over();
    Slot& head = ring_[taken_ % ring_.size()];
    wait_done(head, poll);
    ++taken_;
    return std::move(head.job);
}

bool OrderedPool::head_done() const {
    return !empty() && handed_.load(std::memory_order_relaxed) > taken_ &&
           ring_[taken_ % ring_.size()].done.load(std::memory_order_acquire);
}

void OrderedPool::settle(const std::function<void()>& poll) {
    hand_over();
    for (std::uint64_t n = taken_; n < held_; ++n) wait_done(ring_[n % ring_.size()], poll);
}

// Half of them gather on the giver's side and are handed over together, so that the
// giver takes the lock once for them all.
void OrderedPool::retire(std::unique_ptr<PoolJob> job, std::size_t most) {
    if (workers_.empty()) return;  // dropped here
    retiring_.push_back(std::move(job));
    const std::size_t half = std::max<std::size_t>(most / 2, 1);
    if (retiring_.size() < half) return;
    if (retired_count_.load(std::memory_order_relaxed) >= half) {
        retiring_.clear();  // the workers are behind: dropped here
        return;
    }
    std::lock_guard<std::mutex> lock(retired_mutex_);
    for (std::unique_ptr<PoolJob>& j : retiring_) retired_.push_back(std::move(j));
    retiring_.clear();
    retired_count_.store(retired_.size(), std::memory_order_relaxed);
}

void OrderedPool::drop_retired() {
    retiring_.clear();
    std::vector<std::unique_ptr<PoolJob>> dropped;
    drop_retired_into(dropped);
}

// The jobs are dropped outside the lock; dropped keeps its room for the next time.
void OrderedPool::drop_retired_into(std::vector<std::unique_ptr<PoolJob>>& dropped) {
    {
        std::lock_guard<std::mutex> lock(retired_mutex_);
        dropped.swap(retired_);
        retired_count_.store(0, std::memory_order_relaxed);
    }
    dropped.clear();
}

void OrderedPool::for_each_done(const std::function<bool(PoolJob&)>& each) {
    const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
    for (std::uint64_t n = taken_; n < handed; ++n) {
        Slot& slot = ring_[n % ring_.size()];
        if (!slot.done.load(std::memory_order_acquire) || !each(*slot.job)) return;
    }
}

void OrderedPool::for_each(const std::function<void(PoolJob&)>& each) {
    for (std::uint64_t n = taken_; n < held_; ++n) each(*ring_[n % ring_.size()].job);
}

void OrderedPool::wait_done(Slot& slot, const std::function<void()>& poll) {
    const auto is_done = [&slot] { return slot.done.load(std::memory_order_acquire); };
    if (spin_until(is_done)) return;
    auto next_poll = Clock::now() + kPollEvery;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        head_awaited_ = true;
        if (is_done()) break;
        const std::cv_status waited = head_done_.wait_until(lock, next_poll);
        head_awaited_ = false;
        if (is_done()) break;
        if (waited == std::cv_status::timeout) {
            lock.unlock();
            poll();
            lock.lock();
            next_poll = Clock::now() + kPollEvery;
        }
    }
    head_awaited_ = false;
}

void OrderedPool::work_loop(unsigned worker) {
    std::vector<std::unique_ptr<PoolJob>> dropped;
    for (;;) {
        if (retired_count_.load(std::memory_order_relaxed) > 0) drop_retired_into(dropped);
        std::uint64_t n;
        if (!claim(n)) {
            // A look for the next batch before going to sleep: a long one for the one
            // worker that looks out, a short one for the others.
            const bool watch = !watching_.exchange(true);
            const bool found = spin_until([&] { return stop_.load() || begun_.load() < handed_.load(); },
                                          watch ? kWatch : kSpin);
            if (watch) watching_.store(false);
            if (found) {
                if (stop_) return;
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleeping_;
            work_given_.wait(lock, [this] { return stop_.load() || begun_.load() < handed_.load(); });
            --sleeping_;
            if (stop_) return;
            continue;
        }
        if (stop_) return;
        // Work piling up: another worker joins in, and may wake a further one.
        if (sleeping_.load() > 0 && begun_.load() + 2 < handed_.load()) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            work_given_.notify_one();
        }
        Slot& slot = ring_[n % ring_.size()];
        slot.job->work(worker, stop_);
        slot.done.store(true);
        if (head_awaited_.load()) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            head_done_.notify_one();
        }
    }
}

SideThread::SideThread() : thread_(start_thread([this] { loop(); })) {}

SideThread::~SideThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    given_.notify_one();
    thread_.join();
}

std::uint64_t SideThread::post(std::function<void()> task) {
    std::uint64_t ticket;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_ == ring_.size()) {
            std::vector<std::function<void()>> larger(ring_.size() * 2);
            for (std::size_t k = 0; k < waiting_; ++k) larger[k] = std::move(ring_[(first_ + k) % ring_.size()]);
            ring_.swap(larger);
            first_ = 0;
        }
        ring_[(first_ + waiting_) % ring_.size()] = std::move(task);
        ++waiting_;
        ticket = ++posted_;
        posted_seen_.store(ticket, std::memory_order_release);
        wake = sleeping_;
    }
    if (wake) given_.notify_one();
    return ticket;
}

void TaskWaiter::wait(std::mutex& mutex, const std::function<bool()>& done) {
    if (spin_until(done)) return;
    std::unique_lock<std::mutex> lock(mutex);
    awaited_ = &done;
    woken_.wait(lock, done);
    awaited_ = nullptr;
}

void SideThread::wait(std::uint64_t ticket) {
    waiter_.wait(mutex_, [&] { return finished_.load(std::memory_order_acquire) >= ticket; });
}

void SideThread::loop() {
    std::uint64_t taken = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (waiting_ == 0 && !stop_) {
            // A short look for the next task before going to sleep: blocks come often,
            // and being woken costs more than the look.
            lock.unlock();
            spin_until([&] { return posted_seen_.load(std::memory_order_acquire) > taken; });
            lock.lock();
            sleeping_ = true;
            given_.wait(lock, [this] { return stop_ || waiting_ > 0; });
            sleeping_ = false;
        }
        if (waiting_ == 0) return;  // stopping, and nothing left to do
        std::function<void()> task = std::move(ring_[first_]);
        ring_[first_] = nullptr;
        first_ = (first_ + 1) % ring_.size();
        --waiting_;
        ++taken;
        lock.unlock();
        task();
        lock.lock();
        finished_.fetch_add(1, std::memory_order_release);
        waiter_.task_done();
    }
}

HelperGang::HelperGang(unsigned threads) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.push_back(start_thread([this] { loop(); }));
}

HelperGang::~HelperGang() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    given_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void HelperGang::post(std::function<void()> task, bool urgent) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (urgent ? urgent_ : other_).push_back(std::move(task));
        posted_seen_.store(++posted_, std::memory_order_release);
        wake = sleeping_ > 0;
    }
    if (wake) given_.notify_one();
}

void HelperGang::wait_until(const std::function<bool()>& done) { waiter_.wait(mutex_, done); }

void HelperGang::settle() {
    const std::uint64_t posted = posted_;  // only the giving thread changes it
    wait_until([this, posted] { return finished_count_.load(std::memory_order_acquire) >= posted; });
}

void HelperGang::loop() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (urgent_.empty() && other_.empty() && !stop_) {
            // A short look for the next task before going to sleep, as a SideThread's.
            seen = posted_;
            lock.unlock();
            spin_until([&] { return posted_seen_.load(std::memory_order_acquire) > seen; });
            lock.lock();
            ++sleeping_;
            given_.wait(lock, [this] { return stop_ || !urgent_.empty() || !other_.empty(); });
            --sleeping_;
        }
        std::deque<std::function<void()>>& from = !urgent_.empty() ? urgent_ : other_;
        if (from.empty()) return;  // stopping, and nothing left to do
        std::function<void()> task = std::move(from.front());
        from.pop_front();
        lock.unlock();
        task();
        lock.lock();
        finished_count_.fetch_add(1, std::memory_order_release);
        waiter_.task_done();
    }
}

}  // namespace tvr
