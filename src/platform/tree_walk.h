// Walking a whole tree for the files whose names match a pattern: depth first, a
// directory's files in byte order of their names, then its subdirectories in byte order.
// Hidden directories (a name that begins with '.'), symbolic links to directories and
// one directory chosen by the caller (the output directory) are never entered. A
// symbolic link to a file counts only when it belongs to the running user or to the
// owner of the file it leads to, so that whoever may write in the tree cannot point the
// run at a file of somebody else's.
//
// With the run's ignore files, the walk also leaves out what they exclude, as git does:
// inside a git work tree (found above the top, or met below it) the .gitignore of every
// directory from the work tree's root down and the repository's info/exclude; in any
// tree the .ignore files, which win over .gitignore at their level. A directory they
// exclude is never entered, and a top they exclude holds no files. A repository met
// below the top starts git's rules anew, as if the walk began there.
//
// The walk holds its directories by descriptors and enters each one relative to its
// parent, never through a link and only if it is still the directory that was listed:
// nobody can swap a directory of the tree for a link while the run walks it. Memory
// grows with the depth of the tree and the size of its largest directory, not with the
// number of its files; no path longer than one name is ever handed to the system.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory_chain.h"
#include "platform/files.h"
#include "platform/ignore_files.h"
#include "platform/ignore_rules.h"

namespace tvr {

// One directory of the walk: what it holds, and how far the walk has come in it.
struct TreeLevel {
    std::string relative;  // its path below the top, ending in '/', empty for the top
    std::vector<std::string> files;
    std::vector<std::string> links;  // those of the files that are symbolic links, sorted
    struct Subdirectory {
        std::string name;
        FileId id;  // as it was listed: it is entered only if it is still this one
        std::uint64_t ahead = 0;  // how the walk's read-ahead knows it, 0 for not at all
    };
    std::vector<Subdirectory> dirs;
    std::size_t next_file = 0, next_dir = 0;
    // The ignore rules in force in it, its own files' included, and whether it lies in a
    // git work tree.
    std::shared_ptr<const IgnoreScope> rules;
    bool in_work_tree = false;
    // Its place in the walk's order, for those that read ahead: the place of each
    // directory on the way down from the top among its parent's subdirectories, four
    // bytes each, highest first, so that a directory the walk reaches sooner compares
    // less, byte by byte.
    std::string order;
};

// The order of the subdirectory at index among those of the level of order parent.
std::string order_below(const std::string& parent, std::size_t index);

// Directories of a walk read ahead of it on other threads: the walk takes the listing of
// a subdirectory from here when it has been read, and reads it itself when it has not
// (or could not be: out of descriptors, gone, unreadable), so that whatever happens is
// met where a walk on its own would meet it.
class ReadAhead {
public:
    virtual ~ReadAhead() = default;
    // The walk has entered the level, open at dir: its subdirectories may be read ahead.
    virtual void entered(TreeLevel& level, const std::shared_ptr<DirectoryHandle>& dir) = 0;
    // The listing of the subdirectory, when it has been read ahead, and the directory
    // opened for it (null when its descriptor was given up meanwhile): waits while it is
    // being read, calling poll, which may throw. False when the walk is to read it.
    virtual bool take(const TreeLevel::Subdirectory& sub, const std::function<void()>& poll, TreeLevel& level,
                      std::shared_ptr<DirectoryHandle>& dir) = 0;
    // The walk will not enter the level taken, after all: what was read ahead below it
    // is let go.
    virtual void dropped(const TreeLevel& level) = 0;
    // Gives up a descriptor held for a listing read ahead, so that the walk can open
    // another; false when none was held.
    virtual bool make_room() = 0;
    // A directory the walk has left, for a thread of the read-ahead to close: the walk
    // goes on meanwhile.
    virtual void let_go(std::shared_ptr<DirectoryHandle> dir) = 0;
};

// A file the walk found.
struct TreeFile {
    std::string relative;  // its path below the top ("lib/x.c")
    std::string name;      // its own name ("x.c")
    std::shared_ptr<DirectoryHandle> directory;  // the directory it is opened in
    bool is_link = false;  // a symbolic link (to an ordinary file)
};

struct TreeWalk {
    std::string top;      // the top as the system takes it, ending in '/', or empty for "."
    std::string pattern;  // matched against the last component of each file's name
    std::optional<FileId> skip;
    uid_t user = 0;  // the running user, whose links are followed
    std::vector<TreeLevel> stack;
    DirectoryChain chain;  // the descriptors of the directories on the stack
    // Called at every directory and every few thousand entries, so that a signal can end
    // the run while a large tree is walked; it may throw.
    std::function<void()> poll;
    // Called when the walk is out of descriptors and has closed what it can of its own:
    // it may close others' (those of copies in the making) and say so; it may throw.
    // Set before the walk starts, and kept by start_tree_walk.
    std::function<bool()> make_room;
    // The run's ignore files, or null when they are not followed (--no-ignore).
    IgnoreFiles* ignore = nullptr;
    // What reads directories ahead of the walk, or null. Set before the walk starts, and
    // kept by start_tree_walk; it reads only the settings above, which stay as they are
    // from then on.
    ReadAhead* ahead = nullptr;
    // Whether a directory read ahead is entered only if it still stands at its name, as
    // the walk on its own would find it when it comes there; without, it is entered by
    // the descriptor it was read through (never a link), as it was a moment before.
    // Kept by start_tree_walk too.
    bool recheck_ahead = true;
    // The top's path below the directory the rules' paths begin at (a work tree's root,
    // or the top itself), ending in '/' unless empty; and the rules in force at the top.
    std::string rules_prefix;
    std::shared_ptr<const IgnoreScope> top_rules;
    bool top_in_work_tree = false;
    // When a directory or an ignore file cannot be read: its path as the user would
    // write it, and why.
    int error = 0;
    std::string error_path;
};

// Starts a walk below top (a directory part of a file specification, "" for the
// current directory). A top that is not there is an empty tree; false when a directory
// or an ignore file cannot be read, with error and error_path set. poll, if given, is
// kept in the walk; so is ignore, the run's ignore files, when they are followed.
bool start_tree_walk(TreeWalk& walk, const std::string& top, const std::string& pattern,
                     std::optional<FileId> skip, std::function<void()> poll = {}, IgnoreFiles* ignore = nullptr);
// The next matching file; false at the end of the walk or when a directory cannot be
// read (then error is set).
bool next_tree_file(TreeWalk& walk, TreeFile& file);

// Opens the directory at relative (a path below top, ending in '/', or empty) as the walk
// reaches it, one name at a time and never through a link; null when that fails.
std::shared_ptr<DirectoryHandle> open_tree_directory(const std::string& top, const std::string& relative);

}  // namespace tvr
