#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tvr {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// What a directory entry is, as far as a search cares.
enum class EntryKind { Other, File, LinkToFile };

// Regular files, also through a symbolic link; everything else is a system entry.
EntryKind entry_kind(int dir_fd, const dirent* e) {
    if (e->d_type == DT_REG) return EntryKind::File;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return EntryKind::Other;
    struct stat st;
    bool link = e->d_type == DT_LNK;
    if (!link) {
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
        if (S_ISREG(st.st_mode)) return EntryKind::File;
        link = S_ISLNK(st.st_mode);
        if (!link) return EntryKind::Other;
    }
    return fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) ? EntryKind::LinkToFile : EntryKind::Other;
}

bool has_wildcards(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

// Fills the record with the matches; false when the directory cannot be read.
bool matching_files(const SpecParts& parts, FindRecord& record) {
    if (parts.pattern.empty()) return true;
    const std::string dir = parts.directory.empty() ? std::string(".") : system_path(parts.directory);
    // A name without wildcards needs no walk through the directory: a shell that
    // expands *.txt into thousands of names must not make the run quadratic.
    // A directory that is not there holds no files; one that is there but cannot be read
    // is an error.
    if (!has_wildcards(parts.pattern)) {
        const std::string path = dir + "/" + parts.pattern;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            const bool link = S_ISLNK(st.st_mode);
            if (link && stat(path.c_str(), &st) != 0) return errno == ENOENT;
            if (S_ISREG(st.st_mode)) {
                record.names.push_back(parts.pattern);
                record.links.push_back(link);
            }
            return true;
        }
        return errno == ENOENT;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return errno == ENOENT;
    const bool show_hidden = parts.pattern[0] == '.';
    std::vector<std::pair<std::string, bool>> found;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name[0] == '.' && !show_hidden) continue;
        if (!wildcard_match(parts.pattern, name)) continue;
        const EntryKind kind = entry_kind(dirfd(d), e);
        if (kind != EntryKind::Other) found.emplace_back(name, kind == EntryKind::LinkToFile);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
        record.names.push_back(f.first);
        record.links.push_back(f.second);
    }
    return true;
}

}  // namespace

SpecParts split_spec(const std::string& spec) {
    std::size_t cut = spec.size();
    while (cut > 0 && !is_separator(spec[cut - 1])) --cut;
    return {spec.substr(0, cut), spec.substr(cut)};
}

std::string system_path(const std::string& text) {
    std::string path = text;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool wildcard_match(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*") return true;
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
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
    record = FindRecord{};
    if (mask & kFindDirectory) {
        struct stat st;
        if (lstat(system_path(spec).c_str(), &st) != 0) return kFindNone;
        record.names.push_back(spec);
        record.links.push_back(S_ISLNK(st.st_mode));
    } else if (!matching_files(split_spec(spec), record)) {
        return kFindUnreadable;
    }
    return find_next(record);
}

int find_next(FindRecord& record) {
    if (record.next >= record.names.size()) return kFindNone;
    record.is_link = record.links[record.next];
    record.name = record.names[record.next++];
    return 0;
}

bool make_directory(const std::string& path) { return mkdir(system_path(path).c_str(), 0777) == 0; }

}  // namespace tvr
