// The directories of a tree walk read ahead of it on a few threads, those the walk will
// reach soonest first, while the walk itself goes on in its own order on the run's
// thread and takes each listing as it comes to it. What is read ahead is bounded: at
// most so many listings, with so many names, wait to be taken, each holding its
// directory open; a tree of any size is never held whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/tree_walk.h"

namespace tvr {

// How much a read-ahead may hold that the walk has not taken yet.
struct ReadAheadLimits {
    std::size_t listings = 64;  // and as many descriptors, one for each listing
    std::size_t names = 1 << 16;
};

class TreeReadAhead : public ReadAhead {
public:
    // Reads ahead of walk on `threads` threads, started when there is something to read.
    // The walk's settings are read only once it has started and entered its top.
    TreeReadAhead(const TreeWalk& walk, unsigned threads, ReadAheadLimits limits = {});
    // The threads stop, each within a few thousand entries, and are waited for.
    ~TreeReadAhead() override;
    TreeReadAhead(const TreeReadAhead&) = delete;
    TreeReadAhead& operator=(const TreeReadAhead&) = delete;

    void entered(TreeLevel& level, const std::shared_ptr<DirectoryHandle>& dir) override;
    bool take(const TreeLevel::Subdirectory& sub, const std::function<void()>& poll, TreeLevel& level,
              std::shared_ptr<DirectoryHandle>& dir) override;
    void dropped(const TreeLevel& level) override;
    bool make_room() override;
    void let_go(std::shared_ptr<DirectoryHandle> dir) override;

    // How many listings have been read and wait to be taken.
    std::size_t listings_read();

private:
    // The subdirectories of one level, as they all need them to be read.
    struct Family {
        std::weak_ptr<DirectoryHandle> dir;  // while the walk or a listing holds it open
        std::string relative;
        std::shared_ptr<const IgnoreScope> rules;
        bool in_work_tree = false;
    };
    enum class State {
        Pending,  // to be read
        Reading,  // by one of the threads
        Read,     // waiting to be taken
        Left,     // for the walk to read: it could not be read ahead
        Dropped   // not wanted any more, while a thread still reads it
    };
    struct Node {
        std::string order;  // as TreeLevel::order
        std::string name;
        FileId id;
        std::shared_ptr<Family> family;
        State state = State::Pending;
        TreeLevel level;
        std::shared_ptr<DirectoryHandle> dir;
    };
    using Queued = std::pair<std::string, std::uint64_t>;  // a node's order and its number

    void work();
    // With the lock held:
    std::size_t add_subdirectories(TreeLevel& level, const std::shared_ptr<DirectoryHandle>& dir);
    void wake(std::size_t n);
    void forget(std::uint64_t number);
    Node* first_pending();
    bool give_way(const std::string& order);
    void held_less(const Node& node);
    bool may_read() const;

    const TreeWalk& walk_;
    const unsigned threads_;
    const ReadAheadLimits limits_;
    std::mutex mutex_;
    std::condition_variable to_read_;  // the threads wait here for work
    std::condition_variable read_;     // the walk waits here for a listing
    std::unordered_map<std::uint64_t, std::unique_ptr<Node>> nodes_;
    std::priority_queue<Queued, std::vector<Queued>, std::greater<Queued>> pending_;
    std::set<Queued> held_order_;  // the listings read and not taken, in the walk's order
    std::uint64_t numbered_ = 0;
    std::size_t held_ = 0;        // listings read or being read, not taken
    std::size_t held_names_ = 0;  // their names
    std::vector<std::shared_ptr<DirectoryHandle>> left_;  // directories the walk has left, to be closed
    std::size_t idle_ = 0;      // threads waiting for a directory to read
    bool walk_waits_ = false;   // for a listing being read
    bool starved_ = false;      // the threads wait for room, and are woken once half is free
    bool stop_ = false;
    std::atomic<bool> stopping_{false};  // stop_, for a thread in the middle of a directory
    std::vector<std::thread> workers_;
};

}  // namespace tvr
