// A temporary directory that a test works in; the previous working directory comes back
// and the directory is removed when the test ends.
#pragma once

#include <string>
#include <sys/types.h>

#include <vector>

namespace tvr::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Paths are relative to the temporary directory, which is the working directory.
    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;
    // Writes a file relative to the working directory.
    static void write_here(const std::string& name, const std::string& bytes);
    void mkdir(const std::string& name) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in a directory, sorted, hidden ones included.
    std::vector<std::string> list(const std::string& dir) const;

private:
    std::string path_;
    std::string previous_;
};

}  // namespace tvr::test
