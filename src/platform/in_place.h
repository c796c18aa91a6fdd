// What changing files in place needs of the system besides making their new contents:
// whether a file is still as it was read, whether it can be replaced at all, and the
// renames that put the new contents in place and can be taken back, each relative to
// the descriptor of the file's own directory.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/files.h"

namespace tvr {

// Whether two looks at a file see it unchanged: the same device and inode, size,
// modification and change times.
bool same_status(const struct stat& a, const struct stat& b);
// What of a file's status tells whether it changed, kept small for many files.
struct FileLook {
    FileId id;
    off_t size = 0;
    timespec modified{}, changed{};
};
FileLook look_of(const struct stat& st);
// Whether the name leaf in dir_fd (a link not followed) is still the file that was read,
// unchanged: the same device and inode, size, modification and change times.
bool unchanged_since_read(int dir_fd, const std::string& leaf, const FileLook& read);

// Whether a rename cannot replace the file open as fd, whatever the run may do: it is
// immutable or append-only.
bool has_fixed_flags(int fd);
// Whether the file open as fd (its status st, in the directory of device dir_dev) is a
// mount point, something mounted over its name, which no rename can replace.
bool is_mount_point(int fd, const struct stat& st, dev_t dir_dev);

// Swaps the names a and b in dir_fd at once, so that each leads to what the other did:
// 0, or the system's error. EINVAL where the file system cannot swap names.
int swap_names(int dir_fd, const std::string& a, const std::string& b);
// Renames from over to, both in dir_fd; 0, or the system's error.
int rename_name(int dir_fd, const std::string& from, const std::string& to);
// Gives the file `name` in dir_fd a second, hidden name of the temporary form, which is
// returned; empty with errno set when the file system refuses it.
std::string link_hidden(int dir_fd, const std::string& name);
// Whether an error giving a file a second name means the file system gives no file one.
bool gives_no_second_names(int error);
// Removes a hidden name that is not to be kept.
void remove_staged(int dir_fd, const std::string& temp);
// Puts the directory's entries on the disk; 0, or the system's error.
int sync_directory(int dir_fd);
// Puts the data of the file open as fd on the disk; 0, or the system's error.
int sync_file(int fd);
// Whether the name in dir_fd (a link not followed) still leads to the file whose status
// was st, unchanged.
bool name_leads_to(int dir_fd, const std::string& name, const FileLook& look);
// The status of the file open as fd; false with errno set.
bool status_of(int fd, struct stat& st);
// Removes what runs of an earlier boot left in the directory: the temporary names
// remove_stale_temporary removes.
void remove_stale_temporaries(int dir_fd);

// Whether an error making a file in a directory means the directory may not be written
// (or takes no new names at all, as /proc).
bool is_directory_refusal(int error);
// Lets the process hold as many open files as its hard limit allows: a run that changes
// files in place holds each new content open until the end, as far as it can.
void raise_open_files_limit();
// How many more files the process may hold open, besides those it holds now and
// `reserve` more; at most `most`.
std::size_t files_to_spare(std::size_t reserve, std::size_t most);

// A descriptor owned alone: closed when it goes.
class HeldDescriptor {
public:
    HeldDescriptor() = default;
    explicit HeldDescriptor(int fd) : fd_(fd) {}
    ~HeldDescriptor() { close(); }
    HeldDescriptor(HeldDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldDescriptor& operator=(HeldDescriptor&& other) noexcept;
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

}  // namespace tvr
