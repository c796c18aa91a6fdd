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

// How many more files this process may open at the moment, within its limit; -1 when
// there is no limit to speak of.
long free_file_descriptors();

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
    // Calls each with the name of every entry the directory holds now, until it returns
    // false; false when the directory cannot be read.
    bool list_names(const std::function<bool(const char*)>& each) const;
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
    // Whether the name is taken, as far as the caller knows.
    enum NameHint { Unknown, Free, Taken };
    // Makes the new file that the copy is written into, and notes whether the name is
    // taken (looking at the directory when the hint is Unknown); false on an error.
    bool make(const OutputDirectory& dir, const std::string& name, mode_t mode, NameHint hint = Unknown);
    // The checks on the name as the directory holds it now: IsInput when it leads to the
    // input itself, Failed when it is a directory; any other file of the name is
    // replaced. A name that was free when the copy was made is left to commit, which
    // finds out anyway.
    Created check_name(const FileId& input);
    // True when the name was taken when the copy was made, or when commit found it so.
    bool name_taken() const { return name_taken_; }
    bool write(const std::uint8_t* bytes, std::size_t n);
    // Writes count runs of bytes, in order, with as few system calls as it can.
    bool write_runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count);
    // Puts the copy's data on the disk, so that it may replace an earlier file; false
    // on an error.
    bool sync();
    enum Committed { Named, NameIsInput, NameRefused, NotNamed };
    // Closes the copy and gives it its name: a free name is taken at once; a taken one
    // is replaced by a rename, once the copy is on the disk, so that the name always
    // holds either the earlier file or the complete copy. A name taken since the copy
    // was made is checked as check_name does (NameIsInput, NameRefused). NotNamed on an
    // error. The copy is removed on every result but Named.
    Committed commit(const FileId& input);
    void discard();
    // The system's error number of the last failure (make, check_name, write, sync,
    // commit), or 0.
    int error() const { return error_; }

private:
    bool make_temporary_name(const std::function<bool(const char*)>& make);
    bool link_unnamed(const char* name) const;

    int dir_fd_ = -1;
    int fd_ = -1;
    mode_t mode_ = 0;
    bool unnamed_ = false;      // made with O_TMPFILE
    bool name_taken_ = false;   // a file of the name existed when the copy began
    bool synced_ = false;       // the copy's data is on the disk
    int error_ = 0;
    std::string name_, temp_;
};

}  // namespace tvr
