#include "parallel/tree_read_ahead.h"

#include <chrono>

#include "parallel/ordered_pool.h"
#include "platform/tree_listing.h"

namespace tvr {

namespace {

// How long the walk waits for a listing being read before it looks at the signals.
constexpr auto kPollEvery = std::chrono::milliseconds(20);
// Directories the walk has left wait to be closed by the threads up to this many.
constexpr std::size_t kMostLeft = 64;

// What a listing counts against the names a read-ahead may hold.
std::size_t names_of(const TreeLevel& level) { return 1 + level.files.size() + level.dirs.size(); }

}  // namespace

TreeReadAhead::TreeReadAhead(const TreeWalk& walk, unsigned threads, ReadAheadLimits limits)
    : walk_(walk), threads_(threads), limits_(limits) {}

TreeReadAhead::~TreeReadAhead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        stopping_.store(true, std::memory_order_relaxed);
    }
    to_read_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

bool TreeReadAhead::may_read() const { return held_ < limits_.listings && held_names_ < limits_.names; }

void TreeReadAhead::held_less(const Node& node) {
    --held_;
    held_names_ -= names_of(node.level);
}

// Each subdirectory gets its number and its place in the walk's order, and waits to be
// read in that order.
std::size_t TreeReadAhead::add_subdirectories(TreeLevel& level, const std::shared_ptr<DirectoryHandle>& dir) {
    if (level.dirs.empty()) return 0;
    auto family = std::make_shared<Family>();
    family->dir = dir;
    family->relative = level.relative;
    family->rules = level.rules;
    family->in_work_tree = level.in_work_tree;
    for (std::size_t i = 0; i < level.dirs.size(); ++i) {
        TreeLevel::Subdirectory& sub = level.dirs[i];
        auto node = std::make_unique<Node>();
        node->order = order_below(level.order, i);
        node->name = sub.name;
        node->id = sub.id;
        node->family = family;
        sub.ahead = ++numbered_;
        pending_.push({node->order, sub.ahead});
        nodes_.emplace(sub.ahead, std::move(node));
    }
    return level.dirs.size();
}

// Wakes a thread for each of n directories to be read, as far as some sleep.
void TreeReadAhead::wake(std::size_t n) {
    for (std::size_t i = 0; i < n && i < idle_; ++i) to_read_.notify_one();
}

void TreeReadAhead::entered(TreeLevel& level, const std::shared_ptr<DirectoryHandle>& dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (level.dirs.empty()) return;
    std::size_t added = 0;
    if (level.dirs.front().ahead == 0) {
        added = add_subdirectories(level, dir);
    } else {
        // Read ahead itself: its subdirectories are known already. The walk may hold
        // it by another descriptor than the one it was read through, and those that
        // could not be read for want of it may be read now.
        for (const TreeLevel::Subdirectory& sub : level.dirs) {
            const auto found = nodes_.find(sub.ahead);
            if (found == nodes_.end()) continue;
            Node& node = *found->second;
            node.family->dir = dir;
            if (node.state == State::Left) {
                node.state = State::Pending;
                pending_.push({node.order, sub.ahead});
                ++added;
            }
        }
    }
    while (added > 0 && workers_.size() < threads_) workers_.push_back(start_thread([this] { work(); }));
    wake(added);
}

// The first node waiting to be read, those taken or forgotten meanwhile left out; null
// when there is none.
TreeReadAhead::Node* TreeReadAhead::first_pending() {
    while (!pending_.empty()) {
        const auto found = nodes_.find(pending_.top().second);
        if (found != nodes_.end() && found->second->state == State::Pending) return found->second.get();
        pending_.pop();
    }
    return nullptr;
}

// A listing that the walk reaches after the node at `order` gives way to it: it is read
// again later, and what was read below it is let go. False when there is none.
bool TreeReadAhead::give_way(const std::string& order) {
    if (held_order_.empty()) return false;
    const auto last = std::prev(held_order_.end());
    if (!(order < last->first)) return false;
    const std::uint64_t number = last->second;
    Node& node = *nodes_.at(number);
    held_order_.erase(last);
    held_less(node);
    for (const TreeLevel::Subdirectory& sub : node.level.dirs) forget(sub.ahead);
    node.level = TreeLevel{};
    node.dir.reset();
    node.state = State::Pending;
    pending_.push({node.order, number});
    return true;
}

void TreeReadAhead::let_go(std::shared_ptr<DirectoryHandle> dir) {
    std::vector<std::shared_ptr<DirectoryHandle>> closed;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        left_.push_back(std::move(dir));
        if (left_.size() % kMostLeft != 0) return;
        // A thread asleep is woken for many at once; without one, or while they are all
        // busy reading long, the walk closes them itself.
        if (!workers_.empty() && left_.size() == kMostLeft && idle_ > 0)
            wake(1);
        else if (workers_.empty() || left_.size() >= 4 * kMostLeft)
            closed.swap(left_);
    }
}

void TreeReadAhead::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<DirectoryHandle>> closed;
    for (;;) {
        if (stop_) return;
        if (!left_.empty()) {
            // Closed here, not on the walk's thread, and outside the lock.
            closed.swap(left_);
            lock.unlock();
            closed.clear();
            lock.lock();
            continue;
        }
        Node* const first = first_pending();
        const std::uint64_t number = first ? pending_.top().second : 0;
        // Within the room held, the first directory in the walk's order is read; once it
        // is full, only one the walk reaches sooner than one held, which gives way (and
        // comes after it in the order, so that it is still the first).
        bool go = false;
        if (first) {
            if (may_read() && !starved_) {
                go = true;
            } else if (give_way(first->order)) {
                go = true;
            } else if (!may_read()) {
                starved_ = true;
            }
        }
        if (!go) {
            ++idle_;
            to_read_.wait(lock);
            --idle_;
            continue;
        }
        pending_.pop();
        // Nothing takes or forgets a node while it is being read: it stays where it is.
        Node& node = *first;
        node.state = State::Reading;
        ++held_;
        const std::shared_ptr<DirectoryHandle> parent = node.family->dir.lock();
        lock.unlock();
        TreeLevel level;
        std::shared_ptr<DirectoryHandle> dir;
        // A parent given up (to make room for other files) cannot be read through: the
        // walk opens it again when it comes there.
        SubdirectoryRead result = SubdirectoryRead::Failed;
        if (parent) {
            DirectoryReading reading;
            reading.go_on = [this] { return !stopping_.load(std::memory_order_relaxed); };
            const Family& family = *node.family;
            result = read_tree_subdirectory(walk_, reading, *parent, family.relative, node.name, node.id,
                                            family.rules, family.in_work_tree, level, dir);
        }
        lock.lock();
        --held_;
        if (node.state == State::Dropped) {
            nodes_.erase(number);
            continue;
        }
        if (result == SubdirectoryRead::Done) {
            level.order = node.order;
            node.level = std::move(level);
            node.dir = std::move(dir);
            node.state = State::Read;
            ++held_;
            held_names_ += names_of(node.level);
            held_order_.emplace(node.order, number);
            wake(add_subdirectories(node.level, node.dir));
        } else {
            // Gone, unreadable, out of descriptors: the walk meets it as it is then.
            node.state = State::Left;
        }
        if (walk_waits_) read_.notify_one();
    }
}

bool TreeReadAhead::take(const TreeLevel::Subdirectory& sub, const std::function<void()>& poll, TreeLevel& level,
                         std::shared_ptr<DirectoryHandle>& dir) {
    if (sub.ahead == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto found = nodes_.find(sub.ahead);
        if (found == nodes_.end()) return false;
        Node& node = *found->second;
        switch (node.state) {
        case State::Reading:
            walk_waits_ = true;
            if (read_.wait_for(lock, kPollEvery) == std::cv_status::timeout) {
                walk_waits_ = false;
                lock.unlock();
                poll();
                lock.lock();
            }
            walk_waits_ = false;
            continue;
        case State::Read:
            held_order_.erase({node.order, sub.ahead});
            held_less(node);
            level = std::move(node.level);
            dir = std::move(node.dir);
            nodes_.erase(found);
            // The threads go on while there is room; once they have stopped for want of
            // it, one is woken when half of it is free again, not for every listing, and
            // wakes others as it finds more to read.
            if (starved_ && held_ <= limits_.listings / 2 && held_names_ <= limits_.names / 2) {
                starved_ = false;
                wake(1);
            }
            return true;
        case State::Pending:  // the walk is there first: it reads it itself
        case State::Left:
        case State::Dropped:
            break;
        }
        nodes_.erase(found);
        return false;
    }
}

// A node and everything read below it are let go; one being read is let go by its
// thread once it is done.
void TreeReadAhead::forget(std::uint64_t number) {
    const auto found = nodes_.find(number);
    if (found == nodes_.end()) return;
    if (found->second->state == State::Reading) {
        found->second->state = State::Dropped;
        return;
    }
    const std::unique_ptr<Node> node = std::move(found->second);
    nodes_.erase(found);
    if (node->state != State::Read) return;
    held_order_.erase({node->order, number});
    held_less(*node);
    for (const TreeLevel::Subdirectory& sub : node->level.dirs) forget(sub.ahead);
}

void TreeReadAhead::dropped(const TreeLevel& level) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t held = held_;
    for (const TreeLevel::Subdirectory& sub : level.dirs) forget(sub.ahead);
    if (held_ < held) {
        starved_ = false;
        wake(idle_);
    }
}

// The listing the walk will reach last gives up its descriptor: the walk opens that
// directory again when it comes there.
bool TreeReadAhead::make_room() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto held = held_order_.rbegin(); held != held_order_.rend(); ++held) {
        Node& node = *nodes_.at(held->second);
        if (!node.dir) continue;
        node.dir.reset();
        return true;
    }
    return false;
}

std::size_t TreeReadAhead::listings_read() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_order_.size();
}

}  // namespace tvr
