// Input files read as bytes, output files written beside their final name and renamed
// into place only when complete.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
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

// Whether the symbolic link name in the directory dir_fd, at any step of its chain of
// links, looks a name up in `directory` (with or_below, in it or anywhere below it), the
// directories that a link passes through included: a copy written there could replace a
// step. The link's own name is not counted.
bool link_chain_enters(int dir_fd, const std::string& name, const FileId& directory, bool or_below = false);

// Whether a symbolic link (link, as lstat gives it) to target may be followed by a walk
// of a tree run by user: the link belongs to the user or to the owner of its target, so
// that whoever may write in the tree cannot point the run at somebody else's file.
bool link_may_be_followed(const struct stat& link, const struct stat& target, uid_t user);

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
    // The same for the file name in the directory dir_fd, as a walk of a tree opens it: a
    // symbolic link is followed only as the walk follows one; any other link, and a
    // name that is gone, fails with ENOENT.
    bool open_in(int dir_fd, const std::string& name);
    // The same, a symbolic link never followed: it fails with ELOOP, as a file changed in
    // place must be the file itself.
    bool open_here(int dir_fd, const std::string& name);
    // The system's error number of the last failure (opening, reading), or 0.
    int error() const { return error_.load(std::memory_order_relaxed); }
    long long read(std::uint8_t* into, std::size_t n);
    // Reads at offset, without moving where read goes on; safe beside a read on another thread.
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset);
    bool seek(std::uint64_t offset);
    const FileId& id() const { return id_; }
    mode_t mode() const { return status_.st_mode; }
    std::uint64_t size() const { return std::uint64_t(status_.st_size); }  // as the system reported it at opening
    const struct stat& status() const { return status_; }  // the same, whole
    // Whether the file, looked at again, is as it was when it was opened: the same size,
    // modification and change times.
    bool unchanged_since_opened() const;
    // Whether the file has holes: fewer blocks on the disk than its size takes.
    bool sparse() const { return std::uint64_t(status_.st_blocks) * 512 < std::uint64_t(status_.st_size); }
    // Whether a program has the file open for writing now (a shared mapping it may write
    // through included): it may change the file at any moment, through the mapping
    // without a trace in its times. Asked of the system with a read lease, taken and
    // given back at once; false where none can be taken (not the file's owner without
    // CAP_LEASE, a file system without leases).
    bool open_for_writing_elsewhere() const;
    int fd() const { return fd_; }

private:
    bool take_opened();  // the checks of a file just opened

    int fd_ = -1;
    FileId id_;
    std::atomic<int> error_{0};  // reads at offsets may fail on several threads at once
    struct stat status_ {};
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
    int fd() const { return fd_; }
    int error() const { return error_; }  // why open failed
    // Puts everything written on the directory's file system on the disk, with one wait:
    // many copies at the cost of one. 0, or the system's error, which may be any file's
    // there: the copies' own syncs then tell which failed. It may be called on any thread.
    int sync_file_system() const;
    // Whether closing a file written on its file system can only succeed (so on the
    // local ones): a copy named there may then be closed later, on another thread.
    bool close_never_fails() const { return close_never_fails_; }

private:
    int fd_ = -1;
    int error_ = EBADF;
    bool close_never_fails_ = false;
};

// A copy in the making: a new file in the output directory that gets its name only when
// give_name finds it complete. Until then, and after any failure, the file of that name
// stays as it was, and the unfinished copy is removed when this goes away. Where the
// file system allows, the new file has no name at all until then (so that not even a
// killed process leaves it behind); elsewhere it has a hidden temporary name.

// A temporary name carries the id of the boot it was made in (.tvr-BOOTID-XXXXXXXXXXXX.tmp),
// so that one left by a crash can be told from one that a run may still be writing.
// Removes the entry name of the directory dir_fd when it is such a name from an earlier
// boot and was last changed before this boot began; nothing else is ever removed.
void remove_stale_temporary(int dir_fd, const char* name);
// The id of this boot, as temporary names carry it; empty where the system tells none.
const std::string& this_boot_id();
// Tries fresh temporary names until make succeeds with one, which is returned; empty,
// with errno set, on any error but a name already taken.
std::string try_temporary_names(const std::function<bool(const char*)>& make);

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
    // Without unnamed, the copy gets a temporary name at once, as where the file system
    // has no unnamed files.
    bool make(const OutputDirectory& dir, const std::string& name, mode_t mode, NameHint hint = Unknown,
              bool unnamed = true);
    // Where the copy takes its name, when name lies in a directory below the output
    // directory: leaf in the directory dir_fd, which stays open until give_name is done.
    void place(int dir_fd, const std::string& leaf);
    // The new content of a file changed in place, made in its own directory dir_fd (so
    // that it can be renamed over it), for its maker alone (0600, and so an ACL that the
    // directory's default gives it masked to nothing) until keep_attributes gives it the
    // file's access.
    bool make_beside(int dir_fd, bool unnamed = true);
    enum Kept { AllKept, OwnerNotKept, AttributesNotKept, NotKept };
    // Gives the new content what the file `from` (open as from_fd) has besides its bytes:
    // its owner and group, its permission bits exactly, its extended attributes (and so
    // its ACLs), and no ACL where it has none. OwnerNotKept when the system refuses the
    // owner or group; AttributesNotKept when the new content, looked at again, does not
    // have the permission bits or attributes of `from` (the system refused one, or
    // dropped it without a word); NotKept on any other error.
    Kept keep_attributes(int from_fd, const struct stat& from);
    // Gives the new content a hidden temporary name beside the file, which is returned;
    // it is the caller's from then on, to put on the disk and rename, or to remove, and
    // so is the descriptor it is open with, handed over in fd. Empty on an error.
    std::string stage(int& fd);
    // Starts writing what was written to the disk, without waiting for it: a later sync
    // then mostly finds it done.
    void start_writeback();
    // The checks on the name as the directory holds it now: IsInput when it leads to the
    // input itself, Failed when it is a directory; any other file of the name is
    // replaced. A name that was free when the copy was made is left to give_name, which
    // finds out anyway.
    Created check_name(const FileId& input);
    // True when the name was taken when the copy was made, or when give_name found it so.
    bool name_taken() const { return name_taken_; }
    bool write(const std::uint8_t* bytes, std::size_t n);
    // Writes count runs of bytes, in order, with as few system calls as it can.
    bool write_runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count);
    // From now on, runs of zero bytes at least a block long are left as holes, not
    // written, as cp --sparse=auto leaves them: for a copy of a file that has holes.
    void keep_holes();
    // Ends the writes: a copy that ends in a hole is given its whole size. False on an
    // error.
    bool end_writes();
    // Puts the copy's data on the disk, so that it may replace an earlier file; false
    // on an error.
    bool sync();
    // Whether the copy replaces a file and is not on the disk yet.
    bool needs_sync() const { return fd_ >= 0 && name_taken_ && !synced_; }
    // The copy was on the disk when its directory's sync_file_system succeeded, having
    // been written whole before that began.
    void synced_with_file_system() { synced_ = fd_ >= 0; }
    enum Naming { Named, NameIsInput, NameRefused, NotNamed };
    // Closes the copy and gives it its name: a free name is taken at once; a taken one
    // is replaced by a rename, once the copy is on the disk, so that the name always
    // holds either the earlier file or the complete copy. A name taken since the copy
    // was made is checked as check_name does (NameIsInput, NameRefused). NotNamed on an
    // error. The copy is removed on every result but Named. A copy named may stay open
    // until it is discarded, where closing it cannot fail.
    Naming give_name(const FileId& input);
    void discard();
    // The system's error number of the last failure (make, check_name, write, sync,
    // give_name), or 0.
    int error() const { return error_; }

private:
    bool make_temporary_name(const std::function<bool(const char*)>& make);
    // The new file in dir_fd_, unnamed where it can be and asked to be, else with a
    // temporary name.
    bool open_new(bool unnamed);
    bool link_unnamed(int dir, const char* name) const;
    // Writes every run, at the file's position, with as few system calls as it can.
    bool write_out(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count);
    struct HeldWrites;  // runs gathered for one write_out
    bool hold_write(HeldWrites& out, const std::uint8_t* data, std::size_t size);
    bool write_held(HeldWrites& out);
    // The writes of write_runs when holes are kept.
    bool write_keeping_holes(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count);
    // Ends the run of zero bytes held back: a hole where it is long enough, else written
    // with the runs gathered in out.
    bool end_zero_run(HeldWrites& out);

    int dir_fd_ = -1;            // the output directory, where the copy is made
    int target_fd_ = -1;         // the directory where it takes its name...
    std::string leaf_;           // ...and the name it takes there
    int fd_ = -1;
    mode_t mode_ = 0;
    bool unnamed_ = false;      // made with O_TMPFILE
    bool name_taken_ = false;   // a file of the name existed when the copy began
    bool synced_ = false;       // the copy's data is on the disk
    // Closing it cannot fail: a copy named is closed when it is dropped, which may be on
    // another thread than the one that names it.
    bool close_quiet_ = false;
    int error_ = 0;
    std::string temp_;
    bool holes_ = false;             // runs of zeros are left as holes...
    std::size_t hole_block_ = 4096;  // ...when at least this long
    std::uint64_t zeros_ = 0;        // zero bytes held back, not yet written or skipped
};

}  // namespace tvr
