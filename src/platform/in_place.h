// What changing files in place needs of the system besides making their new contents:
// whether a file is still as it was read, and the renames that put the new contents in
// place, each relative to the descriptor of the file's own directory.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files.h"

namespace tvr {

// Whether the name leaf in dir_fd (a link not followed) is still the file that was read,
// unchanged: the same device and inode, size, modification and change times.
bool unchanged_since_read(int dir_fd, const std::string& leaf, const struct stat& read);
// Whether two looks at a file see it unchanged: the same device and inode, size,
// modification and change times.
bool same_status(const struct stat& a, const struct stat& b);
// Whether the directory at path (as the user named it) is still the open directory id.
bool directory_still_at(const std::string& path, const FileId& id);
// Renames the staged new content temp over leaf, both in dir_fd; 0, or the system's error.
int replace_by_staged(int dir_fd, const std::string& temp, const std::string& leaf);
// Removes a staged new content that is not to be used.
void remove_staged(int dir_fd, const std::string& temp);
// Puts the directory's entries on the disk; 0, or the system's error.
int sync_directory(int dir_fd);
// Puts the staged new content temp in dir_fd on the disk; 0, or the system's error.
int sync_staged(int dir_fd, const std::string& temp);
// Whether an error making a file in a directory means the directory may not be written.
bool is_directory_refusal(int error);
// Lets the process hold as many open files as its hard limit allows: a run that changes
// files in place holds each directory with a changed file open until the end.
void raise_open_files_limit();

}  // namespace tvr
