// The new contents of the files a run changes in place, staged beside them: they take
// their inputs' names only once every one is staged and on the disk, all or none: a
// failure among the renames puts back the inputs renamed before it, and every new
// content not in place is removed if the run ends.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "parallel/ordered_pool.h"
#include "platform/directory_chain.h"
#include "platform/in_place.h"

namespace tvr {

struct Screen;
struct DiskSync;

struct StagedFile {
    std::string temp;        // the new content's hidden name beside its input
    std::string leaf;        // the input's name in its directory
    std::string input_name;  // for messages
    FileLook read;           // the input as it was read
    HeldDescriptor content;  // the new content, open since it was made, while descriptors last

    // Filled in by the staging.
    std::size_t directory = 0;  // which of the staged directories it lies in
    FileLook staged;            // the new content as it was staged
    int sync_error = 0;         // putting it on the disk failed
    bool synced = false;        // on the disk already (put there ahead, by the syncer)
    // Where the new content and the input stand.
    enum class Stand {
        Staged,   // the input has its name; the new content is at temp
        Swapped,  // the new content has the name; the input is at temp
        Linked,   // the same, the input at backup (where names cannot be swapped)
        Renamed,  // the new content has the name; the input is gone (where it cannot be kept)
        Done      // nothing of it is left to remove
    } stand = Stand::Staged;
    std::string backup;  // Linked: the input's hidden second name
};

class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Every new content not renamed over its input is removed.
    ~StagedFiles();

    // What the staging needs of the run: the disk, what to call while it waits (to look at
    // the signals; it may throw), and how many files it may hold open at once.
    void start(const DiskSync& disk, std::function<void()> poll, std::size_t most_open);
    // Takes a new content, staged in the directory of its input: 0, or the system's error.
    // Once more files are held open than the run can spare, those held are put on the
    // disk and closed, to be found again by their places at the renames.
    int add(StagedFile file, const std::shared_ptr<DirectoryHandle>& directory);
    // Puts every new content held open on the disk and closes it, and lets go of every
    // directory: the run is short of open files.
    void let_go();
    // Checks that every directory is still where it was reached, every input as it was
    // read and every hidden name still leads to its new content; then has each new
    // content take its input's name in the run's order and puts each directory on the
    // disk. A signal meanwhile waits for the end. A failure ends the run: with nothing
    // replaced before the first rename, and the inputs renamed so far put back after it.
    void replace_all(Screen& screen);

private:
    struct Directory {
        FileId id;
        std::shared_ptr<const DirectoryPlace> place;  // where it is found again
        std::shared_ptr<DirectoryHandle> handle;      // null once let go
        std::size_t first = 0;                        // its first file
    };
    std::size_t directory_of(const std::shared_ptr<DirectoryHandle>& handle);
    // The descriptor of the directory, found again by its place if it was let go; -1
    // when it is no longer there (error 0) or cannot be opened.
    int directory_fd(std::size_t index, int& error);
    bool every_directory_held() const;
    // Calls each with every file and the descriptor of its directory (-1 when it cannot
    // be found again): many at once where every directory is held open, else in turn.
    void for_each_file(const std::function<void(std::size_t, int)>& each);
    // Puts the new contents held open on the disk, many at once, and closes them.
    void sync_held(bool polled);
    // Gives the syncer, when it is free, the new contents held that it was not given yet,
    // once there are enough of them.
    void sync_ahead();
    // Waits until the syncer is through what it was given.
    void wait_for_syncer();
    // Has file i take its input's name: 0, -1 when something is not as it was, or the
    // system's error.
    int take_name(StagedFile& file);
    // Puts back the inputs of files_[0, end) that took their names, the last first.
    void put_back(std::size_t end);
    // Puts the directories of files_[0, end) on the disk, clearing what crashed runs left
    // in them: the first error in the run's order, or 0, with the file it was met at.
    int sync_directories(std::size_t end, const StagedFile** failed);

    const DiskSync* disk_ = nullptr;
    std::function<void()> poll_;
    std::size_t most_open_ = 0;
    std::size_t open_ = 0;  // descriptors held: new contents and directories

    std::deque<StagedFile> files_;  // grows without moving what it holds
    std::vector<std::size_t> held_;  // the files whose new contents are held open
    std::vector<Directory> directories_;
    std::map<std::pair<dev_t, ino_t>, std::size_t> directory_index_;
    std::size_t last_added_ = 0;                    // the directory of the last file added
    PlaceWalk walk_;                                // finds directories let go of again
    std::shared_ptr<DirectoryHandle> found_;        // the last one found so...
    std::size_t found_index_ = 0;                   // ...and which it is
    // The new contents are put on the disk while the run goes on, a batch at a time on a
    // thread of their own: by the renames, most are there. Declared last, the syncer
    // ends first, before the files it was given go.
    std::size_t ahead_ = 0;               // held_[0, ahead_) were given to the syncer
    std::vector<StagedFile*> syncing_;    // the batch it was given last, until it is done
    std::uint64_t sync_ticket_ = 0;       // ...and its ticket
    std::unique_ptr<SideThread> syncer_;  // made with the first batch
};

}  // namespace tvr
