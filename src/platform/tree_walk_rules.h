// The ignore rules of a tree walk, read as the walk reaches each directory: those above
// the top when it lies in a git work tree, then each directory's own. Shared by the
// walk's own code only.
#pragma once

#include <dirent.h>

#include <memory>

#include "platform/tree_listing.h"
#include "platform/tree_walk.h"

namespace tvr {

// The names in a directory that rule how the walk sees it, noted as it is read.
struct RuleNames {
    bool git = false;  // ".git": a directory, or a file that points to one
    bool gitignore = false, ignore = false;
};
void note_rule_name(int dir_fd, const dirent* e, RuleNames& seen);

// The rules in force at the top: when it lies in a git work tree, those of every
// directory from the work tree's root down to it, each directory on the way checked
// against the rules above it (a top they exclude holds no files: excluded is set).
// False when an ignore file or a directory on the way cannot be read, with the walk's
// error set.
bool start_rules(TreeWalk& walk, const std::shared_ptr<DirectoryHandle>& top, bool& excluded);

// Reads the directory's ignore files into the rules in force in it (those of its
// parent, given) and leaves out of the level what they exclude; false, with the
// reading's error set, when one cannot be read. Only the walk's settings are read, so
// that several threads may read its directories at once.
bool apply_rules(const TreeWalk& walk, DirectoryReading& reading, const DirectoryHandle& dir, TreeLevel& level,
                 const RuleNames& seen, std::shared_ptr<const IgnoreScope> scope, bool in_work_tree, bool top);

// Whether what failed for want of descriptors may be tried again: the chain has closed
// one of the directories above, or else (once for each thing tried, asked) the walk's
// caller has made room.
bool room_made(TreeWalk& walk, int error, bool& asked);

}  // namespace tvr
