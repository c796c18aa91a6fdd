// The ignore files of the trees a run walks: .ignore and .gitignore in the directories,
// and a git repository's info/exclude. Each is opened through its directory's
// descriptor, never through a symbolic link (one is taken as no file, as git takes a
// linked .gitignore), and read once in a run, however many walks meet it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/ignore_rules.h"

namespace tvr {

enum class IgnoreFile { Ignore, Gitignore, Exclude };

// The name of the ignore file in its directory.
const char* ignore_file_name(IgnoreFile file);

// What reading one file gave.
enum class IgnoreRead {
    Read,    // the bytes are there
    Absent,  // no such file, or it is a symbolic link or no ordinary file
    Failed   // it is there but cannot be read: error says why
};

// Reads the file name in the directory open at dir_fd.
IgnoreRead read_ignore_file(int dir_fd, const char* name, std::string& bytes, int& error);

// The ignore files read so far in a run, by the directory that holds them. The
// directories of a walk may be read on several threads at once: each asks here, and the
// rules given out are never changed.
class IgnoreFiles {
public:
    // The rules of the ignore file of this kind in the directory dir, open at dir_fd
    // (for Exclude, the work tree root whose .git leads to the repository): read the
    // first time they are asked for, null when there is no such file or it holds no
    // pattern. False when it cannot be read, with the system's error and, in
    // what_failed, its path below dir ("", or ".git/info/exclude" for Exclude). A
    // failure is not kept: asked again, the file is read again.
    bool rules(int dir_fd, const FileId& dir, IgnoreFile file, std::shared_ptr<const IgnoreRules>& rules,
               int& error, std::string& what_failed);

private:
    using Key = std::pair<std::pair<dev_t, ino_t>, int>;
    std::mutex mutex_;  // over known_; a file is read outside it
    std::map<Key, std::shared_ptr<const IgnoreRules>> known_;
};

}  // namespace tvr
