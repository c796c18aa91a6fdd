/*
 * Forwards each disk step straight to the platform layer, ignoring the input's name and holding no
 * state of its own.
 */
#include "pipeline/hooks.h"

#include "platform/in_place.h"

namespace tvr {

// The copy's error is read only once its sync has failed.
int DiskSync::sync_copy(OutputFile& copy, const std::string&) const { return copy.sync() ? 0 : copy.error(); }

int DiskSync::sync_file_system(const OutputDirectory& directory) const { return directory.sync_file_system(); }

// Always true, so after one successful sync end_sync_ahead marks every copy in its batch as
// synced.
bool DiskSync::file_system_keeps(const std::string&) const { return true; }

int DiskSync::sync_staged(int fd, const std::string&) const { return sync_file(fd); }

int DiskSync::swap_staged(int dir_fd, const std::string& temp, const std::string& leaf, const std::string&) const {
    return swap_names(dir_fd, temp, leaf);
}

int DiskSync::rename_staged(int dir_fd, const std::string& from, const std::string& to, const std::string&) const {
    return rename_name(dir_fd, from, to);
}

int DiskSync::sync_staged_directory(int dir_fd, const std::string&) const { return sync_directory(dir_fd); }

}  // namespace tvr
