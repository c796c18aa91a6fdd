// The new contents of the files a run changes in place, staged beside them: renamed over
// their inputs only once every one is staged, and all removed if the run ends before.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <deque>

#include "platform/directory_chain.h"

namespace tvr {

struct Screen;
struct DiskSync;

struct StagedFile {
    std::shared_ptr<DirectoryHandle> directory;  // the input's own, held open
    std::string directory_path;                  // where the user's path puts it
    std::string temp;                            // the new content's hidden name there
    std::string leaf;                            // the input's name there
    std::string input_name;                      // for messages
    struct stat read {};                         // the input as it was read
};

class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Every new content not renamed over its input is removed.
    ~StagedFiles();

    void add(StagedFile file);
    // Whether a file of this device and inode is staged already: met twice, it is
    // changed once.
    bool holds(const struct stat& input) const;
    // Checks that every input and its directory are still as they were read, then
    // renames each new content over its input in the run's order and puts each
    // directory with a rename on the disk. A signal meanwhile waits for the end; a
    // failure ends the run.
    void replace_all(Screen& screen, const DiskSync& disk);

private:
    std::deque<StagedFile> files_;  // grows without moving what it holds
    std::size_t renamed_ = 0;
    std::set<std::pair<dev_t, ino_t>> inputs_;
};

}  // namespace tvr
