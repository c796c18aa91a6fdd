// Input files read as bytes, output files written beside their final name and renamed
// into place only when complete.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tvr {

// Which file a name leads to.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// The identity of a directory (symbolic links followed), or none.
std::optional<FileId> directory_id(const std::string& path);
// Whether the directory at path is the directory dir or lies anywhere below it.
bool directory_within(const std::string& path, const FileId& dir);

// Whether path is a symbolic link any step of whose chain of links names an entry in
// directory (path's own name excluded): a copy written there could replace a step.
bool link_chain_enters(const std::string& path, const FileId& directory, bool or_below = false);

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens an ordinary file for reading; false for anything else or on an error.
    bool open(const std::string& path);
    // The system's error number of the last failure (opening, reading), or 0.
    int error() const { return error_; }
    long long read(std::uint8_t* into, std::size_t n);
    bool seek(std::uint64_t offset);
    const FileId& id() const { return id_; }
    mode_t mode() const { return mode_; }
    std::uint64_t size() const { return size_; }  // as the system reported it at opening

private:
    int fd_ = -1;
    FileId id_;
    mode_t mode_ = 0;
    int error_ = 0;
    std::uint64_t size_ = 0;
};

// An open directory that output files are made in.
class OutputDirectory {
public:
    OutputDirectory() = default;
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;
    ~OutputDirectory();

    bool open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    // Makes the directories that name (a path below this directory) lies in, as
    // needed, with the usual permissions; false, with errno set, when one cannot be
    // made or a name on the way is not a directory of its own (a link included).
    bool make_parents(const std::string& name) const;
    int fd() const { return fd_; }
    int error() const { return error_; }  // why open failed

private:
    int fd_ = -1;
    int error_ = EBADF;
};

// A copy in the making: a new file in the output directory that gets its name only when
// commit finds it complete. Until then, and after any failure, the file of that name
// stays as it was, and the unfinished copy is removed when this goes away. Where the
// file system allows, the new file has no name at all until then (so that not even a
// killed process leaves it behind); elsewhere it has a hidden temporary name.
// Whether a copy may be made without a name until it is complete; tests turn it off to
// check the other way, which file systems without O_TMPFILE get.
void allow_unnamed_copies(bool allowed);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    enum Created { Ready, IsInput, Failed };
    // Starts the copy of input, whose permission bits it gets, less set-user-ID,
    // set-group-ID and the creation mask. IsInput when the name in the directory leads
    // to the input itself; Failed when the name is a directory, or on an error. Any
    // other file of the name is replaced when the copy is committed.
    Created create(const OutputDirectory& dir, const std::string& name, const FileId& input, mode_t mode);
    bool write(const std::uint8_t* bytes, std::size_t n);
    // Writes count runs of bytes, in order, with as few system calls as it can.
    bool write_runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count);
    // Closes the copy and puts it in place; false on any error, which removes it.
    bool commit();
    void discard();
    // The system's error number of the last failure (create, write, commit), or 0.
    int error() const { return error_; }

private:
    bool make_temporary_name(const std::function<bool(const char*)>& make);
    bool link_unnamed(const char* name) const;

    int dir_fd_ = -1;
    int fd_ = -1;
    mode_t mode_ = 0;
    bool unnamed_ = false;      // made with O_TMPFILE
    bool name_taken_ = false;   // a file of the name existed when the copy began
    int error_ = 0;
    std::string name_, temp_;
};

}  // namespace tvr
