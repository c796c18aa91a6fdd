// Reading one directory of a tree walk into its listing: on the walk's own thread, or
// on a thread that reads ahead of it. Only the walk's settings are read (its top,
// pattern, skipped directory, user and ignore files), which do not change once it has
// started, so that many directories of one walk can be read at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/directory_chain.h"
#include "platform/ignore_rules.h"

namespace tvr {

struct TreeWalk;
struct TreeLevel;

// One reading of a directory: how it copes, and what went wrong.
struct DirectoryReading {
    // Out of descriptors (error EMFILE or ENFILE): whether room was made and the open may
    // be tried again; asked starts false for each thing tried. None: it fails.
    std::function<bool(int error, bool& asked)> room;
    // Called every few thousand entries of a large directory; false ends the reading.
    std::function<bool()> go_on;
    // Why it failed, and where, as the user would write the path.
    int error = 0;
    std::string error_path;
};

enum class ReadResult { Done, Failed, Stopped };

// Reads the open directory dir, at relative below the walk's top (ending in '/', empty
// for the top), with the rules in force in its parent, into level: the files the
// pattern matches and the links among them, the subdirectories that may be entered,
// each sorted, less what the ignore rules exclude. The reading gets a descriptor of its
// own, so that dir stays open for the files to be opened in.
ReadResult read_tree_directory(const TreeWalk& walk, DirectoryReading& reading, const DirectoryHandle& dir,
                               const std::string& relative, std::shared_ptr<const IgnoreScope> rules,
                               bool in_work_tree, bool top, TreeLevel& level);

// Opens the subdirectory sub of the open directory parent, by its name and never
// through a link, and reads it as above, below the parent's relative path and rules:
// only if it still is the directory listed. Gone (dir null) when it is not; Failed when
// it cannot be opened or read.
enum class SubdirectoryRead { Done, Gone, Failed, Stopped };
SubdirectoryRead read_tree_subdirectory(const TreeWalk& walk, DirectoryReading& reading,
                                        const DirectoryHandle& parent, const std::string& parent_relative,
                                        const std::string& name, const FileId& id,
                                        std::shared_ptr<const IgnoreScope> rules, bool in_work_tree,
                                        TreeLevel& level, std::shared_ptr<DirectoryHandle>& dir);

}  // namespace tvr
