#include "driver/staged_files.h"

#include "driver/file_specs.h"
#include "platform/in_place.h"

namespace tvr {

namespace {

[[noreturn]] void fail_changed(Run& run, const std::string& input_name) {
    fail_run(run.screen, FailKind::Box, MarkedText("Input file changed during the run: ").data(input_name).text("."));
}

// Puts each directory of files[0, end) on the disk once; the first error, or 0.
int sync_directories(const std::vector<StagedFile>& files, std::size_t end, const StagedFile** failed) {
    std::set<std::pair<dev_t, ino_t>> synced;
    int first = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const FileId& id = files[i].directory->id();
        if (!synced.insert({id.dev, id.ino}).second) continue;
        const int error = sync_directory(files[i].directory->fd());
        if (error != 0 && first == 0) {
            first = error;
            *failed = &files[i];
        }
    }
    return first;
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

void StagedFiles::replace_all(Run& run) {
    // Nothing is replaced while any input or directory is not as it was.
    std::set<std::pair<dev_t, ino_t>> checked;
    for (const StagedFile& f : files_) {
        const FileId& dir = f.directory->id();
        if (checked.insert({dir.dev, dir.ino}).second && !directory_still_at(f.directory_path, dir))
            fail_changed(run, f.input_name);
        if (!unchanged_since_read(f.directory->fd(), f.leaf, f.read)) fail_changed(run, f.input_name);
    }
    check_signals(run.screen);  // the last moment a signal leaves every input as it was
    // From the first rename on, a signal waits until every rename is done and on the disk.
    const auto end_at = [&](std::size_t i, int error) {
        const StagedFile* failed = nullptr;
        sync_directories(files_, renamed_, &failed);
        if (error < 0) fail_changed(run, files_[i].input_name);
        fail_with_cause(run, files_[i].input_name, error, "error writing output file.");
    };
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const StagedFile& f = files_[i];
        if (!unchanged_since_read(f.directory->fd(), f.leaf, f.read)) end_at(i, -1);
        if (const int error = replace_by_staged(f.directory->fd(), f.temp, f.leaf)) end_at(i, error);
        renamed_ = i + 1;
    }
    const StagedFile* failed = nullptr;
    if (const int error = sync_directories(files_, renamed_, &failed))
        fail_with_cause(run, failed->directory_path, error, "error writing output file.");
    check_signals(run.screen);
}

}  // namespace tvr
