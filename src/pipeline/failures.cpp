/*
 * Turns a fault into the run's last message by searching a constant table for its row. The row
 * decides how the message is put together and whether the input's or the output's name goes to the
 * reason line, so a caller passes both names with the system's error number and leaves that choice
 * to the table.
 */
#include "pipeline/failures.h"

namespace tvr {

namespace {

struct FaultText {
    Fault fault;
    const char* before;  // the message, or its part before the input's name
    bool names_input;    // the message holds the input's name...
    const char* after;   // ...followed by this
    bool about_output;   // the reason line names the output, else the input
};

// Rows are found by their fault value, not by position, so their order is free, but a new Fault
// needs a row here or fail_file falls through to its last line.
constexpr FaultText kFaults[] = {
    {Fault::OpenInput, "error opening input file.", false, "", false},
    {Fault::OpenOutput, "error opening output file.", false, "", true},
    {Fault::ReadInput, "error reading input file.", false, "", false},
    {Fault::WriteOutput, "error writing output file.", false, "", true},
    {Fault::OutputIsInput, "Output file is the input file itself.", false, "", true},
    {Fault::OtherLinks, "", true, " has other hard links.", false},
    {Fault::DirectoryNotWritable, "Cannot write the directory of ", true, ".", false},
    {Fault::OwnerNotKept, "Cannot keep the owner of ", true, ".", false},
    {Fault::AttributesNotKept, "Cannot keep the attributes of ", true, ".", false},
    {Fault::InputChanged, "Input file changed during the run: ", true, ".", false},
    {Fault::FixedFlags, "", true, " is immutable or append-only.", false},
    {Fault::DirectoryFixedFlags, "The directory of ", true, " is immutable or append-only.", false},
    {Fault::MountPoint, "", true, " is a mount point.", false},
    {Fault::ReadStandardInput, "error reading standard input.", false, "", false},
    {Fault::WriteStandardOutput, "error writing standard output.", false, "", true},
};

}  // namespace

void fail_file(Screen& screen, Fault fault, const std::string& input, const std::string& output, int error) {
    for (const FaultText& f : kFaults) {
        if (f.fault != fault) continue;
        MarkedText message(f.before);
        // For input a.txt, OtherLinks starts empty and gives "a.txt has other hard links."; where
        // names_input is false, after is not used.
        if (f.names_input) message.data(input).text(f.after);
        fail_with_cause(screen, f.about_output ? output : input, error, message);
    }
    fail_run(screen, FailKind::Box, "error writing output file.");  // not reached: every fault has its text
}

}  // namespace tvr
