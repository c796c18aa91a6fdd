/*
 * Makes a fresh directory, moves the whole process into it, and on destruction moves back and
 * removes the tree. The working directory is shared by the process, so nested objects must end in
 * the reverse order of their making. The members that take names prepend the stored path and keep
 * working after a chdir, except write_here, which follows the current directory.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tvr::test {

namespace {

// The names in the open directory fd, but for "." and "..".
std::vector<std::string> names_in(int fd) {
    std::vector<std::string> names;
    // Opening "." anew gives the listing its own descriptor and read position: closedir closes
    // that one, and the caller's fd stays open.
    const int again = openat(fd, ".", O_RDONLY | O_DIRECTORY);
    DIR* d = again >= 0 ? fdopendir(again) : nullptr;
    if (!d) {
        // fdopendir takes over the descriptor only when it succeeds.
        if (again >= 0) close(again);
        return names;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

// Removes the tree at path, however deep, one name at a time from the directory it is
// in: a test may leave a tree deeper than the longest path the system takes, and
// directories it has made unreadable.
void remove_tree(const std::string& path) {
    // Without this a directory left unreadable could not be opened for listing.
    chmod(path.c_str(), 0700);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        // A path that does not open as a directory, such as a file or a symbolic link, is removed
        // by name.
        unlink(path.c_str());
        return;
    }
    std::vector<std::string> entered;  // the names from the top down to fd
    // Each turn empties one directory or goes down into a subdirectory. For a/f the top goes down
    // into a, f is unlinked, a is removed from its parent, and the top is listed again, now empty.
    while (fd >= 0) {
        bool went_down = false;
        for (const std::string& name : names_in(fd)) {
            // Without AT_REMOVEDIR this takes files and links but not directories; what is left is
            // opened up and entered.
            if (unlinkat(fd, name.c_str(), 0) == 0) continue;
            fchmodat(fd, name.c_str(), 0700, 0);
            const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (below < 0) continue;
            // Only the deepest directory stays open, so the depth of the tree uses up no
            // descriptors.
            close(fd);
            fd = below;
            entered.push_back(name);
            went_down = true;
            break;
        }
        if (went_down) continue;
        if (entered.empty()) break;
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = up;
        if (fd >= 0) unlinkat(fd, entered.back().c_str(), AT_REMOVEDIR);
        entered.pop_back();
    }
    if (fd >= 0) close(fd);
    rmdir(path.c_str());
}

}  // namespace

TempDir::TempDir() {
    char cwd[4096];
    // If this fails, previous_ stays empty and the destructor does not try to go back.
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tvr-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in tmpl, which is why path_ is taken from it
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TempDir::~TempDir() {
    // Leaves the directory before it is removed; a failure here does not stop the removal.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    }
    remove_tree(path_);
}

void TempDir::write(const std::string& name, const std::string& bytes, mode_t mode) const {
    const std::string full = path_ + "/" + name;
    {
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + full);
    }
    // Set after the stream is closed, so a mode without write permission does not hinder the
    // writing, and the umask does not alter it.
    chmod(full.c_str(), mode);
}

void TempDir::write_here(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void TempDir::mkdir(const std::string& name) const { ::mkdir((path_ + "/" + name).c_str(), 0755); }

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    // Keeps a file that cannot be opened apart from an empty one, which gives "".
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TempDir::exists(const std::string& name) const {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat((path_ + "/" + name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::list(const std::string& dir) const {
    std::vector<std::string> names;
    if (DIR* d = opendir((path_ + "/" + dir).c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tvr::test
