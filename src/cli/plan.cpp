#include "cli/plan.h"

#include <cstring>

#include "cli/file_lists.h"
#include "platform/write_all.h"

namespace tvr {

namespace {

// The letter of a switch, small, or 0 for an argument that is none.
char switch_letter(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return 0;
    const char c = arg[1];
    return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
}

}  // namespace

RunOutput RunPlan::shown() const {
    if (writes == Writes::Diff) return RunOutput::Diff;
    if (writes == Writes::StandardOutput) return RunOutput::Filter;
    return quiet ? RunOutput::Quiet : RunOutput::Designed;
}

RunPlan plan_run(const std::vector<std::string>& args) {
    RunPlan plan;
    bool ended = false, diff = false, in_place = false, output_dir = false;
    int filters = 0, files = 0;  // "-", and the file specifications and lists besides
    for (const std::string& arg : args) {
        if (ended) {
            plan.arguments.push_back({ArgumentKind::FileSpec, arg});
            ++files;
            continue;
        }
        ArgumentKind kind = ArgumentKind::FileSpec;
        if (arg == "-") {
            kind = ArgumentKind::StandardInput;
            ++filters;
        } else if (arg == "--") {
            kind = ArgumentKind::EndOfSwitches;
            ended = true;
        } else if (arg == "--diff") {
            kind = ArgumentKind::TakenEarly;
            diff = true;
        } else if (arg == "--literal") {
            kind = ArgumentKind::TakenEarly;
            plan.literal = true;
        } else if (arg == "--binary") {
            kind = ArgumentKind::TakenEarly;
            plan.binary = true;
        } else if (is_file_list(arg)) {
            kind = ArgumentKind::FileList;
            ++files;
            if (list_reads_standard_input(arg)) plan.list_reads_standard_input = true;
        } else if (!arg.empty() && arg[0] == '-') {
            kind = ArgumentKind::Switch;
            if (!plan.early_answer && arg == "--help") plan.early_answer = help_text();
            if (!plan.early_answer && arg == "--version") plan.early_answer = version_text();
            const char letter = switch_letter(arg);
            if (letter == 'q') plan.quiet = true;
            if (letter == 'i') in_place = true;
            if (letter == 'o') output_dir = true;
        }
        if (kind == ArgumentKind::FileSpec) ++files;
        plan.arguments.push_back({kind, arg});
    }
    if (filters > 0)
        plan.writes = Writes::StandardOutput;
    else if (diff)
        plan.writes = Writes::Diff;
    else if (in_place)
        plan.writes = Writes::InPlace;
    if (filters > 0)
        plan.refusal = output_dir                   ? "- writes to standard output; leave out -o."
                       : in_place                   ? "- writes to standard output; leave out -i."
                       : diff                       ? "- writes to standard output; leave out --diff."
                       : files > 0 || filters > 1   ? "- takes no other files."
                                                    : nullptr;
    else if (diff && in_place)
        plan.refusal = "--diff writes nothing; leave out -i.";
    else if (output_dir && diff)
        plan.refusal = "--diff writes no copies; leave out -o.";
    else if (output_dir && in_place)
        plan.refusal = "-i replaces the input files; leave out -o.";
    return plan;
}

std::string version_text() { return std::string("tvr ") + TVR_VERSION + "\n"; }

// Any failure to write (a full disk, a closed descriptor) means the answer was not given.
int write_early_answer(const std::string& text, int out_fd, int error_fd) {
    const int error = write_all(out_fd, text);
    if (error == 0) return 0;
    write_all(error_fd, std::string("tvr: standard output: ") + std::strerror(error) + "\n");
    return 1;
}

}  // namespace tvr
