#include "pipeline/review.h"

namespace tvr {

FileStamp FileStamp::of(const struct stat& s) {
    FileStamp stamp;
    stamp.dev = s.st_dev;
    stamp.ino = s.st_ino;
    stamp.size = s.st_size;
    stamp.modified_s = s.st_mtim.tv_sec;
    stamp.modified_ns = s.st_mtim.tv_nsec;
    stamp.changed_s = s.st_ctim.tv_sec;
    stamp.changed_ns = s.st_ctim.tv_nsec;
    return stamp;
}

void Review::record(const std::string& path, const FileStamp& stamp, const MatchAnswers& answers) {
    FileChoices file;
    file.answers = answers;
    file.checked = true;
    file.stamp = stamp;
    by_path_[path].push_back(files_.size());
    by_identity_.emplace(std::make_pair(stamp.dev, stamp.ino), files_.size());
    files_.push_back(std::move(file));
}

void Review::end_at(std::uint64_t number, MatchChooser::Choice rest) {
    end_number_ = number;
    end_file_ = files_.empty() ? 0 : files_.size() - 1;
    end_rest_ = rest;
}

const MatchAnswers* Review::earlier(const FileStamp& stamp) const {
    const auto found = by_identity_.find({stamp.dev, stamp.ino});
    if (found == by_identity_.end() || files_[found->second].stamp != stamp) return nullptr;
    return &files_[found->second].answers;
}

// Files are looked up by their path, so that a file gone or come between the two passes
// does not give its answers to another; past the file where the review ended, by place.
const FileChoices* Review::choices_for(std::uint64_t number, const std::string& path) {
    const auto found = by_path_.find(path);
    if (found != by_path_.end() && !found->second.empty()) {
        const std::size_t file = found->second.front();
        found->second.pop_front();
        if (over() && file == end_file_) past_end_ = true;
        return &files_[file];
    }
    if (over() && (past_end_ || number > end_number_)) {
        if (end_rest_ == MatchChooser::Take) return nullptr;
        return &leave_all_;
    }
    return &leave_all_;
}

}  // namespace tvr
