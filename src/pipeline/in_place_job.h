// One file changed in place: its new content made on any thread beside it in its own
// directory; checked, given a hidden name and handed to the run's staged files on the
// run's own thread when its turn comes. Nothing is renamed over an input until every
// file of the run is staged and on the disk.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "pipeline/file_work.h"

namespace tvr {

// The files with a replacement that a run changes in place, each claimed by the first
// of the run's files (in the run's order) that leads to it: a file met again, by the
// same name or another, is changed once, and its new content made once. Shared by the
// workers.
class FirstMeetings {
public:
    // Claims the input for the number-th file of the run; false when a file before it
    // has claimed it.
    bool claim(const FileId& input, std::uint64_t number);
    // Whether the number-th file is the one that holds the input's claim.
    bool holds(const FileId& input, std::uint64_t number);

private:
    struct Hash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& id) const {
            return std::hash<std::uint64_t>()(std::uint64_t(id.second) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(id.first));
        }
    };
    std::mutex mutex_;
    std::unordered_map<std::pair<dev_t, ino_t>, std::uint64_t, Hash> first_;
};

struct InPlaceJob : FileWork {
    InPlaceJob(const CopyShared& shared_, FoundFile file_, std::string output_path_, std::uint64_t number_,
               FirstMeetings& meetings)
        : FileWork(shared_, std::move(file_), std::move(output_path_), number_), meetings_(meetings) {}

    void make(WorkerBuffers& buffers, WorkWatch& watch) override;
    void start_again() override;
    bool commit(CommitContext& at, bool alone, WorkerBuffers& own) override;

    // Why a file with a replacement is not to be changed, found while it was made.
    enum class Refusal {
        None,
        OtherLinks,
        DirectoryNotWritable,
        OwnerNotKept,
        AttributesNotKept,
        Changed,
        FixedFlags,
        DirectoryFixedFlags,
        MountPoint
    };
    Refusal refusal = Refusal::None;
    struct stat read_status {};  // the input as it was opened

private:
    void fail(Failure f, int error_number) override;
    // Makes the new content of an input with a replacement, unless it is to be refused.
    void make_content(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch);

    FirstMeetings& meetings_;
    OutputFile content_;
    bool made_ = false;  // the new content is complete, and not yet named
};

}  // namespace tvr
