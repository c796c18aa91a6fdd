// A review of each change (-p): the answers it gave, file by file, in a pass that
// writes nothing, handed to the work of each file in the pass that writes. Memory stays
// bounded by the answers: a file is kept only when a change in it was asked about.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/review_answers.h"

namespace tvr {

// What says that a file is still the one a review read: which file it is, its size
// and its times.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;

    static FileStamp of(const struct stat& status);
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && modified_s == o.modified_s &&
               modified_ns == o.modified_ns && changed_s == o.changed_s && changed_ns == o.changed_ns;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// What the work of one file takes of the changes it finds.
struct FileChoices {
    MatchAnswers answers;
    bool checked = false;  // the file must still be as the review found it (stamp)
    FileStamp stamp;
};

class Review {
public:
    // The review pass, on the run's own thread, in the run's order.
    // The answers given for the file found at path.
    void record(const std::string& path, const FileStamp& stamp, const MatchAnswers& answers);
    // The answers about the file `number` took every change left (A) or no more (q):
    // nothing more is asked, and every later file gets `rest`.
    void end_at(std::uint64_t number, MatchChooser::Choice rest);
    bool over() const { return end_number_ != 0; }
    // The answers given earlier in the run for the same file (met twice), or none.
    const MatchAnswers* earlier(const FileStamp& stamp) const;

    // The pass that writes, on the run's own thread, in the run's order: what the work
    // of the file at place `number`, found at path, takes. None: every change.
    const FileChoices* choices_for(std::uint64_t number, const std::string& path);

private:
    std::vector<FileChoices> files_;  // in the run's order
    std::unordered_map<std::string, std::deque<std::size_t>> by_path_;
    std::map<std::pair<dev_t, ino_t>, std::size_t> by_identity_;
    std::uint64_t end_number_ = 0;  // the file whose answers ended the review; 0 while none did
    std::size_t end_file_ = 0;      // ...its place in files_
    MatchChooser::Choice end_rest_ = MatchChooser::Take;
    bool past_end_ = false;    // the pass that writes has passed that file
    FileChoices leave_all_;    // a file the review found no change in
};

}  // namespace tvr
