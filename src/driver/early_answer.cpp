// --help and --version, the two questions a Unix user asks of any tool.
#include "driver/early_answer.h"

#include <cstring>

#include "platform/write_all.h"

namespace tvr {

namespace {

// Whether the switch of this letter (either case) stands before "--".
bool switch_given(const std::vector<std::string>& args, char letter) {
    // The letter is passed in lower case, which in ASCII lies 0x20 above its capital: 'q' gives
    // 'Q'. Text after the letter is accepted, so "-quiet" counts as q, while "-xq" does not and a
    // lone "-" is too short.
    const char upper = char(letter - 0x20);
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg.size() >= 2 && arg[0] == '-' && (arg[1] == letter || arg[1] == upper)) return true;
    }
    return false;
}

}  // namespace

std::string version_text() { return std::string("tvr ") + TVR_VERSION + "\n"; }

std::optional<std::string> early_answer(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        // Whole arguments are compared, so "--helpme" gets no answer here.
        if (arg == "--help") return help_text();
        if (arg == "--version") return version_text();
    }
    return std::nullopt;
}

RunOutput early_output(const std::vector<std::string>& args) {
    RunOutput output = RunOutput::Designed;
    for (const std::string& arg : args) {
        if (arg == "--") break;
        // Returning at once lets --diff win over the q switch in either order: "-q --diff" gives
        // Diff.
        if (arg == "--diff") return RunOutput::Diff;
    }
    if (switch_given(args, 'q')) output = RunOutput::Quiet;
    return output;
}

bool early_in_place(const std::vector<std::string>& args) { return switch_given(args, 'i'); }

bool early_no_ignore(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--no-ignore") return true;
    }
    return false;
}

const char* refused_combination(RunOutput output, bool in_place, const std::vector<std::string>& args) {
    // Tested before the o switch, so --diff with both -i and -o gets this message. Past this line
    // at most one of Diff and in_place holds.
    if (output == RunOutput::Diff && in_place) return "--diff writes nothing; leave out -i.";
    if (!switch_given(args, 'o')) return nullptr;
    if (output == RunOutput::Diff) return "--diff writes no copies; leave out -o.";
    if (in_place) return "-i replaces the input files; leave out -o.";
    return nullptr;
}

// Any failure to write (a full disk, a closed descriptor) means the answer was not given.
int write_early_answer(const std::string& text, int out_fd, int error_fd) {
    const int error = write_all(out_fd, text);
    if (error == 0) return 0;
    // The result of this second write is dropped; status 1 still reports the failure.
    write_all(error_fd, std::string("tvr: standard output: ") + std::strerror(error) + "\n");
    return 1;
}

}  // namespace tvr
