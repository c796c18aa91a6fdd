// Lists of file names that other tools make (one a line, or each ended by a zero byte as
// find -print0 and git ls-files -z write them), read block by block, and the look-up of
// each name such a list holds; and texts read a line at a time (a file of pairs).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tvr {

// Called with each entry of a list, without its terminator; it may end the run.
using ListEntry = std::function<void(const char* name, std::size_t size)>;

// No path the system takes is longer: an entry is held up to one byte beyond it, which
// is enough to tell that it names no file.
constexpr std::size_t kLongestListedPath = 4096;

// Reads the list at path (standard input instead when from_stdin) to its end, entries
// ending at terminator, and gives each entry that is not empty to each, in order: a last
// one without its terminator too, and one longer than kLongestListedPath as its first
// kLongestListedPath + 1 bytes as soon as they are read (its rest is skipped). poll runs
// between blocks and while the list is waited for (a pipe), so that a signal can end the
// run. 0, or the system's error number when the list cannot be opened or read. Memory
// stays bounded by a block and one entry.
int read_name_list(const std::string& path, bool from_stdin, char terminator, const ListEntry& each,
                   const std::function<void()>& poll);

// Reads the text at path (standard input instead when from_stdin) to its end and gives
// each line to each, in order, without its line feed: empty lines too, and a last one
// without a line feed unless it is empty. poll runs as for read_name_list. 0, or the
// system's error number when the text cannot be opened or read.
int read_lines(const std::string& path, bool from_stdin, const ListEntry& each, const std::function<void()>& poll);

// What a listed path names, a symbolic link followed.
struct ListedLook {
    enum Kind { File, Other, Missing };
    Kind kind = Missing;
    bool link = false;  // a File reached through a symbolic link
    int error = 0;      // for Missing: why, when it is more than the name not being there
};
// Looks the path up as it is (a '\' is a byte of a name); one look for a name that is no
// symbolic link. A path with a zero byte names nothing.
ListedLook look_up_listed(const std::string& path);

}  // namespace tvr
