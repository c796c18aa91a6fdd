#include "pipeline/hooks.h"

#include "platform/in_place.h"

namespace tvr {

int DiskSync::sync_copy(OutputFile& copy, const std::string&) const { return copy.sync() ? 0 : copy.error(); }

int DiskSync::sync_file_system(const OutputDirectory& directory) const { return directory.sync_file_system(); }

bool DiskSync::file_system_keeps(const std::string&) const { return true; }

int DiskSync::sync_staged(int dir_fd, const std::string& temp, const std::string&) const {
    return tvr::sync_staged(dir_fd, temp);
}

}  // namespace tvr
