// The ways a file's work ends the run, each with its message and the name its reason
// line gives: one table, used by every kind of work.
#pragma once

#include <string>

#include "screen/screen.h"

namespace tvr {

enum class Fault {
    OpenInput,             // the input could not be opened
    OpenOutput,            // the output (a copy, or a new content) could not be made or named
    ReadInput,             // reading the input failed
    WriteOutput,           // writing the output, or putting it on the disk, failed
    OutputIsInput,         // the copy's name leads to the input itself
    OtherLinks,            // a file to change in place has other hard links
    DirectoryNotWritable,  // ...lies in a directory the run may not write
    OwnerNotKept,          // ...has an owner its new content cannot be given
    AttributesNotKept,     // ...has permission bits or attributes its new content cannot be given
    InputChanged,          // ...was changed, or opened for writing, by another program since it was read
    FixedFlags,            // ...is immutable or append-only: no rename replaces it
    DirectoryFixedFlags,   // ...lies in a directory that is
    MountPoint,            // ...has something mounted over its name
    ReadStandardInput,     // the filter could not read standard input
    WriteStandardOutput,   // ...nor write standard output
};

// Ends the run in the error box with the fault's message. input is the input's name as
// the user knows it; output is its output's (a copy's name in the output directory; for
// a change in place, the input itself). When the system gave a reason (error is not 0),
// the line "tvr: PATH: REASON" names the one of the two the fault is about.
[[noreturn]] void fail_file(Screen& screen, Fault fault, const std::string& input, const std::string& output,
                            int error = 0);

}  // namespace tvr
