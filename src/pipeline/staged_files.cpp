#include "pipeline/staged_files.h"

#include <vector>

#include "parallel/ordered_pool.h"
#include "pipeline/failures.h"
#include "pipeline/hooks.h"
#include "platform/in_place.h"

namespace tvr {

namespace {

// Syncs wait on the disk, not on a processor: many at once let the file system put
// them on the disk together.
constexpr unsigned kSyncsAtOnce = 32;

[[noreturn]] void fail_changed(Screen& screen, const std::string& input_name) {
    fail_file(screen, Fault::InputChanged, input_name, input_name);
}

[[noreturn]] void fail_writing(Screen& screen, const std::string& input_name, int error) {
    fail_file(screen, Fault::WriteOutput, input_name, input_name, error);
}

// Puts each directory of files[0, end) on the disk once, many at once. The first
// error in the run's order, or 0, with the file it was met at.
int sync_directories(const std::deque<StagedFile>& files, std::size_t end, const StagedFile** failed) {
    std::vector<std::size_t> firsts;  // the first file of each directory
    std::set<std::pair<dev_t, ino_t>> seen;
    for (std::size_t i = 0; i < end; ++i) {
        const FileId& id = files[i].directory->id();
        if (seen.insert({id.dev, id.ino}).second) firsts.push_back(i);
    }
    std::vector<int> errors(firsts.size());
    for_each_at_once(firsts.size(), kSyncsAtOnce,
                     [&](std::size_t k) { errors[k] = sync_directory(files[firsts[k]].directory->fd()); });
    for (std::size_t k = 0; k < firsts.size(); ++k) {
        if (errors[k] == 0) continue;
        *failed = &files[firsts[k]];
        return errors[k];
    }
    return 0;
}

}  // namespace

StagedFiles::~StagedFiles() {
    for (std::size_t i = renamed_; i < files_.size(); ++i) remove_staged(files_[i].directory->fd(), files_[i].temp);
}

void StagedFiles::add(StagedFile file) {
    inputs_.insert({file.read.st_dev, file.read.st_ino});
    files_.push_back(std::move(file));
}

bool StagedFiles::holds(const struct stat& input) const { return inputs_.count({input.st_dev, input.st_ino}) != 0; }

void StagedFiles::replace_all(Screen& screen, const DiskSync& disk) {
    // Every new content on the disk first, the first failure in the run's order ending
    // the run with nothing replaced.
    std::vector<int> errors(files_.size());
    for_each_at_once(files_.size(), kSyncsAtOnce, [&](std::size_t i) {
        const StagedFile& f = files_[i];
        errors[i] = disk.sync_staged(f.directory->fd(), f.temp, f.input_name);
    });
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (errors[i] != 0) fail_writing(screen, files_[i].input_name, errors[i]);
    // Nothing is replaced while any input or directory is not as it was.
    std::set<std::pair<dev_t, ino_t>> checked;
    for (const StagedFile& f : files_) {
        const FileId& dir = f.directory->id();
        if (checked.insert({dir.dev, dir.ino}).second && !directory_still_at(f.directory_path, dir))
            fail_changed(screen, f.input_name);
        if (!unchanged_since_read(f.directory->fd(), f.leaf, f.read)) fail_changed(screen, f.input_name);
    }
    check_signals(screen);  // the last moment a signal leaves every input as it was
    // From the first rename on, a signal waits until every rename is done and on the disk.
    const StagedFile* failed = nullptr;
    const auto end_at = [&](std::size_t i, int error) {
        sync_directories(files_, renamed_, &failed);
        if (error < 0) fail_changed(screen, files_[i].input_name);
        fail_writing(screen, files_[i].input_name, error);
    };
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const StagedFile& f = files_[i];
        if (!unchanged_since_read(f.directory->fd(), f.leaf, f.read)) end_at(i, -1);
        if (const int error = replace_by_staged(f.directory->fd(), f.temp, f.leaf)) end_at(i, error);
        renamed_ = i + 1;
    }
    if (const int error = sync_directories(files_, renamed_, &failed))
        fail_writing(screen, failed->input_name, error);
    check_signals(screen);
}

}  // namespace tvr
