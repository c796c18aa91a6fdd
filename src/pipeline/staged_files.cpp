#include "pipeline/staged_files.h"

#include <algorithm>
#include <cerrno>

#include "parallel/ordered_pool.h"
#include "pipeline/failures.h"
#include "pipeline/hooks.h"

namespace tvr {

namespace {

// Syncs wait on the disk, not on a processor: many at once let the file system put
// them on the disk together.
constexpr unsigned kSyncsAtOnce = 32;
// New contents given to the syncer at once, at the least.
constexpr std::size_t kSyncBatch = 32;
// Files looked at, or hidden names removed, at once: each takes the system a moment.
constexpr unsigned kLooksAtOnce = 32;
// Directories found again and held at once while they are put on the disk.
constexpr std::size_t kFewestFound = 16, kMostFound = 4096;

[[noreturn]] void fail_changed(Screen& screen, const std::string& input_name) {
    fail_file(screen, Fault::InputChanged, input_name, input_name);
}

[[noreturn]] void fail_writing(Screen& screen, const std::string& input_name, int error) {
    fail_file(screen, Fault::WriteOutput, input_name, input_name, error);
}

}  // namespace

StagedFiles::~StagedFiles() {
    wait_for_syncer();
    try {
        for (StagedFile& f : files_) {
            if (f.stand != StagedFile::Stand::Staged) continue;
            int error = 0;
            const int fd = directory_fd(f.directory, error);
            if (fd >= 0) remove_staged(fd, f.temp);
        }
    } catch (...) {  // no memory to find a directory again: what is left stays hidden
    }
}

void StagedFiles::start(const DiskSync& disk, std::function<void()> poll, std::size_t most_open) {
    disk_ = &disk;
    poll_ = std::move(poll);
    most_open_ = most_open;
}

std::size_t StagedFiles::directory_of(const std::shared_ptr<DirectoryHandle>& handle) {
    const FileId& id = handle->id();
    std::size_t index = directories_.size();
    if (!directories_.empty() && directories_[last_added_].id == id) {
        index = last_added_;  // mostly the directory of the file before
    } else {
        const auto known = directory_index_.try_emplace({id.dev, id.ino}, directories_.size());
        index = known.first->second;
        if (known.second) {
            directories_.push_back({id, handle->place(), nullptr, files_.size()});
        }
    }
    last_added_ = index;
    Directory& d = directories_[index];
    if (!d.handle) {
        d.handle = handle;
        ++open_;
    }
    return index;
}

int StagedFiles::add(StagedFile file, const std::shared_ptr<DirectoryHandle>& directory) {
    file.directory = directory_of(directory);
    struct stat staged;
    const int error = status_of(file.content.fd(), staged) ? 0 : errno;
    file.staged = look_of(staged);
    if (file.content.is_open()) {
        ++open_;
        held_.push_back(files_.size());
    }
    files_.push_back(std::move(file));  // from here removed with the others
    if (error != 0) return error;
    if (open_ > most_open_) let_go();
    else sync_ahead();
    return 0;
}

void StagedFiles::sync_ahead() {
    if (!syncing_.empty()) {
        if (!syncer_->done(sync_ticket_)) return;
        syncing_.clear();
    }
    if (held_.size() - ahead_ < kSyncBatch) return;
    for (; ahead_ < held_.size(); ++ahead_) syncing_.push_back(&files_[held_[ahead_]]);
    if (!syncer_) syncer_ = std::make_unique<SideThread>();
    // The syncer touches only the files of its batch, which do not move as files_ grows,
    // and the run's own thread looks at them again only once it is done.
    sync_ticket_ = syncer_->post([batch = &syncing_, disk = disk_] {
        for_each_at_once(batch->size(), kSyncsAtOnce, [batch, disk](std::size_t k) {
            StagedFile& f = *(*batch)[k];
            f.sync_error = disk->sync_staged(f.content.fd(), f.input_name);
            f.synced = true;
            f.content.close();
        });
    });
}

void StagedFiles::wait_for_syncer() {
    if (syncing_.empty()) return;
    syncer_->wait(sync_ticket_);
    syncing_.clear();
}

void StagedFiles::sync_held(bool polled) {
    // What the syncer was given is done first (a sync of a file held open ends however
    // its name is meddled with); the rest here, many at once.
    wait_for_syncer();
    std::vector<StagedFile*> left;
    for (const std::size_t i : held_)
        if (!files_[i].synced) left.push_back(&files_[i]);
    const auto each = [this, &left](std::size_t k) {
        StagedFile& f = *left[k];
        f.sync_error = disk_->sync_staged(f.content.fd(), f.input_name);
        f.synced = true;
        f.content.close();
    };
    if (polled && poll_)
        for_each_at_once(left.size(), kSyncsAtOnce, each, poll_);
    else
        for_each_at_once(left.size(), kSyncsAtOnce, each);
    open_ -= held_.size();
    held_.clear();
    ahead_ = 0;
}

void StagedFiles::let_go() {
    sync_held(true);
    found_.reset();
    for (Directory& d : directories_) {
        if (!d.handle || !d.place) continue;  // one that cannot be found again is kept
        d.handle.reset();
        --open_;
    }
}

int StagedFiles::directory_fd(std::size_t index, int& error) {
    error = 0;
    Directory& d = directories_[index];
    if (d.handle) return d.handle->fd();
    if (!found_ || found_index_ != index) {
        found_ = d.place ? walk_.reach(d.place, error) : nullptr;
        found_index_ = index;
    }
    return found_ ? found_->fd() : -1;
}

int StagedFiles::take_name(StagedFile& f) {
    int error = 0;
    const int fd = directory_fd(f.directory, error);
    if (fd < 0) return error != 0 ? error : -1;
    // The input as it was read, and the hidden name still the new content made for it.
    if (!unchanged_since_read(fd, f.leaf, f.read) || !name_leads_to(fd, f.temp, f.staged)) return -1;
    // Swapped, the input keeps the hidden name until every rename is done, to be
    // swapped back if one fails.
    error = disk_->swap_staged(fd, f.temp, f.leaf, f.input_name);
    if (error == 0) {
        f.stand = StagedFile::Stand::Swapped;
        return 0;
    }
    if (error != EINVAL) return error;
    // Where names cannot be swapped, the input gets a hidden second name first, and
    // where it cannot have one either, it is simply replaced.
    f.backup = link_hidden(fd, f.leaf);
    if (f.backup.empty() && !gives_no_second_names(errno)) return errno;
    error = disk_->rename_staged(fd, f.temp, f.leaf, f.input_name);
    if (error != 0) {
        if (!f.backup.empty()) remove_staged(fd, f.backup);
        f.backup.clear();
        return error;
    }
    f.stand = f.backup.empty() ? StagedFile::Stand::Renamed : StagedFile::Stand::Linked;
    return 0;
}

void StagedFiles::put_back(std::size_t end) {
    for (std::size_t j = end; j-- > 0;) {
        StagedFile& f = files_[j];
        if (f.stand != StagedFile::Stand::Swapped && f.stand != StagedFile::Stand::Linked) continue;
        int error = 0;
        const int fd = directory_fd(f.directory, error);
        if (fd < 0) continue;  // left under its hidden name, whole
        if (f.stand == StagedFile::Stand::Swapped) {
            if (disk_->swap_staged(fd, f.temp, f.leaf, f.input_name) == 0) f.stand = StagedFile::Stand::Staged;
        } else if (disk_->rename_staged(fd, f.backup, f.leaf, f.input_name) == 0) {
            f.stand = StagedFile::Stand::Done;
        }
    }
}

int StagedFiles::sync_directories(std::size_t end, const StagedFile** failed) {
    // The directories in the order of their first files, which is the order they are
    // staged in: those of files_[0, end) come first.
    std::size_t count = 0;
    while (count < directories_.size() && directories_[count].first < end) ++count;
    const std::size_t spare = most_open_ > open_ ? most_open_ - open_ : 0;
    const std::size_t batch = std::min(std::max(spare, kFewestFound), kMostFound);
    for (std::size_t from = 0; from < count; from += batch) {
        const std::size_t n = std::min(batch, count - from);
        std::vector<std::shared_ptr<DirectoryHandle>> handles(n);
        std::vector<int> errors(n);
        for (std::size_t k = 0; k < n; ++k) {
            Directory& d = directories_[from + k];
            handles[k] = d.handle ? d.handle : d.place ? walk_.reach(d.place, errors[k]) : nullptr;
            if (!handles[k] && errors[k] == 0) errors[k] = ENOENT;
        }
        for_each_at_once(n, kSyncsAtOnce, [&](std::size_t k) {
            if (!handles[k]) return;
            remove_stale_temporaries(handles[k]->fd());
            errors[k] = disk_->sync_staged_directory(handles[k]->fd(), files_[directories_[from + k].first].input_name);
        });
        for (std::size_t k = 0; k < n; ++k) {
            if (errors[k] == 0) continue;
            *failed = &files_[directories_[from + k].first];
            return errors[k];
        }
    }
    return 0;
}

bool StagedFiles::every_directory_held() const {
    for (const Directory& d : directories_)
        if (!d.handle) return false;
    return true;
}

void StagedFiles::for_each_file(const std::function<void(std::size_t, int)>& each) {
    if (every_directory_held()) {
        // The system calls of different files do not wait on each other.
        for_each_at_once(files_.size(), kLooksAtOnce,
                         [&](std::size_t i) { each(i, directories_[files_[i].directory].handle->fd()); });
        return;
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
        int error = 0;
        each(i, directory_fd(files_[i].directory, error));
    }
}

void StagedFiles::replace_all(Screen& screen) {
    // Every new content on the disk first, the first failure in the run's order ending
    // the run with nothing replaced.
    sync_held(true);
    for (const StagedFile& f : files_)
        if (f.sync_error != 0) fail_writing(screen, f.input_name, f.sync_error);
    // Nothing is replaced while any directory is not where it was reached, or any input
    // or hidden name not as it was. Each directory is reached again as it was reached
    // the first time, by descriptors, however deep it lies.
    std::vector<int> reached(directories_.size());  // 0, -1 when it is another, or the system's error
    for (std::size_t k = 0; k < directories_.size(); ++k) {
        Directory& d = directories_[k];
        int error = 0;
        const std::shared_ptr<DirectoryHandle> again = d.place ? walk_.reach(d.place, error) : d.handle;
        reached[k] = again ? 0 : error != 0 ? error : -1;
        if (again && !d.handle && open_ < most_open_) {
            d.handle = again;
            ++open_;
        }
    }
    std::vector<char> as_staged(files_.size());
    for_each_file([&](std::size_t i, int fd) {
        const StagedFile& f = files_[i];
        as_staged[i] = fd >= 0 && unchanged_since_read(fd, f.leaf, f.read) && name_leads_to(fd, f.temp, f.staged);
    });
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const int why = reached[files_[i].directory];
        if (why > 0) fail_writing(screen, files_[i].input_name, why);
        if (why < 0 || !as_staged[i]) fail_changed(screen, files_[i].input_name);
    }
    check_signals(screen);  // the last moment a signal leaves every input as it was
    // From the first rename on, a signal waits until every rename is done and on the
    // disk, or put back.
    const StagedFile* failed = nullptr;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const int error = take_name(files_[i]);
        if (error == 0) continue;
        put_back(i);
        sync_directories(i, &failed);
        if (error < 0) fail_changed(screen, files_[i].input_name);
        fail_writing(screen, files_[i].input_name, error);
    }
    if (const int error = sync_directories(files_.size(), &failed)) {
        const std::string input_name = failed->input_name;
        put_back(files_.size());
        sync_directories(files_.size(), &failed);
        fail_writing(screen, input_name, error);
    }
    // Every input replaced, on the disk: what held them goes.
    for_each_file([this](std::size_t i, int fd) {
        StagedFile& f = files_[i];
        const bool held = f.stand == StagedFile::Stand::Swapped || f.stand == StagedFile::Stand::Linked;
        if (held && fd >= 0) remove_staged(fd, f.stand == StagedFile::Stand::Swapped ? f.temp : f.backup);
        f.stand = StagedFile::Stand::Done;
    });
    check_signals(screen);
}

}  // namespace tvr
