/*
 * Expands a file specification into the ordinary files it matches, then hands them out one at a
 * time. find_first cuts it into directory and pattern, DirectoryReadings::match collects the
 * matches in the FindRecord, and find_next steps through them without looking at the disk again.
 * Directory listings are kept sorted within one DirectoryReadings, so that patterns can be
 * narrowed by halving; names without wildcards are looked up directly.
 */
#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tvr {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A name without wildcards needs no walk through the directory: a shell that expands
// *.txt into thousands of names must not make the run quadratic. A directory that is
// not there holds no files; one that is there but cannot be read is an error.
bool match_literal(const std::string& dir, const std::string& name, FindRecord& record) {
    const std::string path = dir + "/" + name;
    struct stat st;
    bool link = false;
    // lstat tells whether the name is a link; stat then overwrites st with the link's target,
    // which the test below needs. A dangling link fails with ENOENT and counts as no match, not as
    // an error.
    if (lstat(path.c_str(), &st) != 0 || ((link = S_ISLNK(st.st_mode)) && stat(path.c_str(), &st) != 0)) {
        if (errno == ENOENT) return true;
        record.error = errno;
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        record.names.push_back(name);
        record.links.push_back(link);
    }
    return true;
}

// The range of sorted names that begin with prefix, found by halving.
template <typename Names, typename Key>
std::pair<std::size_t, std::size_t> prefix_range(const Names& names, const std::string& prefix, Key key) {
    // An empty prefix equals the start of every name and gives the whole range. For prefix ab, the
    // sorted names a, ab1, ab2, b give the range 1 to 3, its end excluded.
    const auto first = std::partition_point(names.begin(), names.end(), [&](const auto& item) {
        return key(item).compare(0, prefix.size(), prefix) < 0;
    });
    const auto last = std::partition_point(first, names.end(), [&](const auto& item) {
        return key(item).compare(0, prefix.size(), prefix) == 0;
    });
    return {std::size_t(first - names.begin()), std::size_t(last - names.begin())};
}

constexpr std::size_t kPollEvery = 4096;

}  // namespace

// Readings are kept by device and inode, so two paths to one directory share a reading, a failed
// one included. The returned reference stays valid because a std::map does not move its elements
// when others are added.
DirectoryReadings::Reading& DirectoryReadings::read(const std::string& dir, std::pair<dev_t, ino_t> id) {
    const auto known = readings_.find(id);
    if (known != readings_.end()) return known->second;
    Reading& reading = readings_[id];
    reading.path = dir;
    DIR* d = opendir(dir.c_str());
    // A directory removed since it was found holds no files.
    reading.readable = !d && errno == ENOENT;
    if (!d) {
        reading.error = errno;
        return reading;
    }
    // Closes the directory on every way out, also when poll throws.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
    for (std::size_t n = 1;; ++n) {
        if (poll && n % kPollEvery == 0) poll();
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared after poll, just before the call.
        errno = 0;
        const dirent* e = readdir(d);
        if (!e && errno != 0) {
            reading.error = errno;
            reading.entries.clear();
            return reading;
        }
        if (!e) break;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        reading.entries.push_back({name, e->d_type, -1});
    }
    std::sort(reading.entries.begin(), reading.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    reading.readable = true;
    return reading;
}

// Regular files, also through a symbolic link; everything else is a system entry.
void DirectoryReadings::resolve(const Reading& reading, Entry& entry) {
    // Settled on first need and kept, so a file matched by several patterns is examined once. The
    // kind becomes 0 before any look at the disk, so an entry that has vanished since stays 0 and
    // is left out.
    if (entry.kind >= 0) return;
    entry.kind = 0;
    if (entry.type == DT_REG) {
        entry.kind = 1;
        return;
    }
    if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return;
    const std::string path = reading.path + "/" + entry.name;
    struct stat st;
    bool link = entry.type == DT_LNK;
    if (!link) {
        if (lstat(path.c_str(), &st) != 0) return;
        if (S_ISREG(st.st_mode)) entry.kind = 1;
        link = S_ISLNK(st.st_mode);
    }
    if (link && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) entry.kind = 2;
}

// Sorts the names back to front, once, for patterns known by their end.
void DirectoryReadings::index_ends(Reading& reading) {
    if (!reading.by_end.empty() || reading.entries.empty()) return;
    std::vector<std::pair<std::string, std::uint32_t>> ends;
    ends.reserve(reading.entries.size());
    for (std::size_t i = 0; i < reading.entries.size(); ++i)
        ends.emplace_back(std::string(reading.entries[i].name.rbegin(), reading.entries[i].name.rend()),
                          std::uint32_t(i));
    std::sort(ends.begin(), ends.end());
    for (auto& end : ends) {
        reading.reversed.push_back(std::move(end.first));
        reading.by_end.push_back(end.second);
    }
}

bool DirectoryReadings::match(const std::string& dir, const std::string& pattern, FindRecord& record) {
    if (pattern.empty()) return true;
    if (!has_wildcards(pattern)) return match_literal(dir, pattern, record);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        record.error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        record.error = ENOTDIR;
        return false;
    }
    Reading& reading = read(dir, {st.st_dev, st.st_ino});
    if (!reading.readable) {
        record.error = reading.error;
        return false;
    }

    // Only names that begin with the pattern's text before its first wildcard, and end
    // with its text after the last, can match: whichever of the two narrows the names
    // more is looked up, so that each file specification costs little more than its matches.
    std::vector<std::uint32_t> candidates;
    // For a?c*.txt the prefix is a and the suffix .txt; the text between the wildcards is left to
    // wildcard_match.
    const std::size_t first_wild = pattern.find_first_of("*?"), last_wild = pattern.find_last_of("*?");
    const std::string prefix = pattern == "*.*" ? "" : pattern.substr(0, first_wild);
    const std::string suffix = pattern == "*.*" ? "" : pattern.substr(last_wild + 1);
    auto range = prefix_range(reading.entries, prefix, [](const Entry& e) -> const std::string& { return e.name; });
    // The index sorts every name of the directory, so it is built only when the prefix leaves more
    // than 64 names.
    if (!suffix.empty() && range.second - range.first > 64) {
        index_ends(reading);
        const auto ends = prefix_range(reading.reversed, std::string(suffix.rbegin(), suffix.rend()),
                                       [](const std::string& r) -> const std::string& { return r; });
        if (ends.second - ends.first < range.second - range.first) {
            candidates.assign(reading.by_end.begin() + std::ptrdiff_t(ends.first),
                              reading.by_end.begin() + std::ptrdiff_t(ends.second));
            // by_end follows the reversed names, but entry numbers follow the names themselves, so
            // sorting the numbers brings the matches back to byte order.
            std::sort(candidates.begin(), candidates.end());
        }
    }
    if (candidates.empty())
        for (std::size_t i = range.first; i < range.second; ++i) candidates.push_back(std::uint32_t(i));

    // Names that begin with a dot need a pattern that begins with one: * passes over .profile, .*
    // finds it.
    const bool show_hidden = pattern[0] == '.';
    std::size_t n = 0;
    for (const std::uint32_t i : candidates) {
        if (poll && ++n % kPollEvery == 0) poll();
        Entry& entry = reading.entries[i];
        if (entry.name[0] == '.' && !show_hidden) continue;
        if (!wildcard_match(pattern, entry.name)) continue;
        // Comes after the pattern test because it may cost system calls for each name.
        resolve(reading, entry);
        if (entry.kind == 0) continue;
        record.names.push_back(entry.name);
        record.links.push_back(entry.kind == 2);
    }
    return true;
}

FileSpecPieces split_file_spec(const std::string& file_spec) {
    // For src\lib/a*.c the cut ends at 8, giving src\lib/ and a*.c; without a separator the
    // directory part is empty.
    std::size_t cut = file_spec.size();
    while (cut > 0 && !is_separator(file_spec[cut - 1])) --cut;
    return {file_spec.substr(0, cut), file_spec.substr(cut)};
}

std::string system_path(const std::string& text) {
    std::string path = text;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool wildcard_match(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*") return true;
    std::size_t p = 0, n = 0;
    // star is the last '*' met, and resume the place in the name where the text after it is being
    // tried. For *ab against aab, the a at 0 fits but the a at 1 is no b, so the pattern goes back
    // to just after the star and the name to 1, where ab fits. Earlier stars need no second try,
    // since the last one can take up the extra characters.
    std::size_t star = std::string::npos, resume = 0;
    while (n < name.size()) {
        // A '*' is a wildcard even where the name holds a '*' too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int find_first(const std::string& spec, int mask, FindRecord& record) {
    DirectoryReadings once;
    return find_first(once, spec, mask, record);
}

int find_first(DirectoryReadings& readings, const std::string& spec, int mask, FindRecord& record) {
    record = FindRecord{};
    if (mask & kFindAnyEntry) {
        struct stat st;
        // Wildcards are plain characters here, and lstat finds a dangling link too. The record
        // gets the whole specification as its name, whereas match gives names without their
        // directory.
        if (lstat(system_path(spec).c_str(), &st) != 0) return kFindNone;
        record.names.push_back(spec);
        record.links.push_back(S_ISLNK(st.st_mode));
    } else {
        const FileSpecPieces pieces = split_file_spec(spec);
        if (!readings.match(pieces.directory.empty() ? std::string(".") : system_path(pieces.directory), pieces.pattern,
                            record))
            return kFindUnreadable;
    }
    return find_next(record);
}

int find_next(FindRecord& record) {
    // At the end the record keeps the name found last, and further calls return kFindNone again.
    if (record.next >= record.names.size()) return kFindNone;
    record.is_link = record.links[record.next];
    record.name = record.names[record.next++];
    return 0;
}

bool has_wildcards(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

int make_directory(const std::string& path) { return mkdir(system_path(path).c_str(), 0777) == 0 ? 0 : errno; }

}  // namespace tvr
