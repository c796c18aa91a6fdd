// Finding files and directories by a path whose last component may hold wildcards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tvr {

// Attribute masks of a search.
constexpr int kFindFiles = 0x00;      // ordinary files only
constexpr int kFindAnyEntry = 0x10;  // any entry of that exact name

// The state of one search, carried from find_first to find_next.
struct FindRecord {
    std::vector<std::string> names;  // every match, in byte order
    std::vector<bool> links;         // which of them are symbolic links
    std::size_t next = 0;
    std::string name;  // the entry found last
    bool is_link = false;  // whether it is a symbolic link (to an ordinary file)
    int error = 0;  // why the directory (or a literal name) could not be read
};

// Results of find_first besides 0 (found).
constexpr int kFindNone = 1;        // no entry matches
constexpr int kFindUnreadable = 2;  // the directory cannot be read

// The directories that one pass over the file specifications has read: each is read
// once, however many file specifications name it, and each of them is matched
// against that one reading.
class DirectoryReadings {
public:
    // Called now and then while a large directory is read or matched, so that a signal
    // can end the run; it may throw.
    std::function<void()> poll;

    // Fills the record with the ordinary files that pattern matches in dir (a path as
    // the system takes it); false when dir cannot be read, with the reason in the record.
    bool match(const std::string& dir, const std::string& pattern, FindRecord& record);

private:
    struct Entry {
        std::string name;
        unsigned char type;  // the entry type the directory gave
        signed char kind;    // 1 an ordinary file, 2 a link to one, 0 neither, -1 not known yet
    };
    struct Reading {
        std::string path;
        bool readable = false;
        int error = 0;  // why it could not be read
        std::vector<Entry> entries;          // in byte order of their names
        std::vector<std::string> reversed;   // the names back to front, in byte order...
        std::vector<std::uint32_t> by_end;   // ...and the entry each one is
    };
    Reading& read(const std::string& dir, std::pair<dev_t, ino_t> id);
    void resolve(const Reading& reading, Entry& entry);
    void index_ends(Reading& reading);
    std::map<std::pair<dev_t, ino_t>, Reading> readings_;
};

// Starts a search; 0 when an entry was found (its name is in the record).
int find_first(const std::string& spec, int mask, FindRecord& record);
// The same within a pass, whose directories are read once.
int find_first(DirectoryReadings& readings, const std::string& spec, int mask, FindRecord& record);
// 0 when a further entry was found, else non-zero.
int find_next(FindRecord& record);

// A file specification cut after its last separator ('/' or '\'): the directory part,
// separator included, and the pattern that names are matched against.
struct FileSpecPieces {
    std::string directory;
    std::string pattern;
};
FileSpecPieces split_file_spec(const std::string& file_spec);

// A path as the system takes it: '\' separates like '/'.
std::string system_path(const std::string& text);

// '*' matches any run of characters (none, and dots, included), '?' exactly one, every
// other character itself; "*.*" matches every name.
bool wildcard_match(const std::string& pattern, const std::string& name);

// Whether a pattern holds '*' or '?'; one without is a name, looked up itself.
bool has_wildcards(const std::string& pattern);

// Makes the last directory of path; its parent must exist. 0, or the system's error.
int make_directory(const std::string& path);

}  // namespace tvr
