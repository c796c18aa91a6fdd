/*
 * Sorts the arguments into kinds and settles what must be known from the whole line before the run
 * starts: what is written, which texts are taken literally, and which combination is refused. It
 * opens no files and needs no screen. main calls plan_run first and, when the plan holds an early
 * answer, writes it and exits; otherwise the plan goes on to the run, where read_command_line
 * walks its arguments. A refusal is only recorded in the plan, because nothing exists yet to show
 * it on.
 */
#include "cli/plan.h"

#include <cstring>
#include <utility>

#include "cli/file_lists.h"
#include "cli/pairs_file.h"
#include "platform/write_all.h"

namespace tvr {

namespace {

// The letter of a switch, small, or 0 for an argument that is none.
char switch_letter(const std::string& arg) {
    // A lone "-" gives 0, and a long switch such as "--help" gives '-', which matches none of the
    // letters plan_run tests.
    if (arg.size() < 2 || arg[0] != '-') return 0;
    const char c = arg[1];
    return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
}

}  // namespace

// Diff and filter output win over -q. A change in place has no form of its own and is shown as a
// run that writes copies is, quiet or designed.
RunOutput RunPlan::shown() const {
    if (writes == Writes::Diff) return RunOutput::Diff;
    if (writes == Writes::StandardOutput) return RunOutput::Filter;
    return quiet ? RunOutput::Quiet : RunOutput::Designed;
}

// Looks at each argument once. The flags kept in locals serve only to choose what is written and
// to find refused combinations; whatever the run needs later goes into the plan.
RunPlan plan_run(const std::vector<std::string>& args) {
    RunPlan plan;
    bool ended = false, diff = false, in_place = false, output_dir = false, texts = false, fold = false;
    int filters = 0, files = 0;  // "-", and the file specifications and lists besides
    int pairs_files = 0;
    for (const std::string& arg : args) {
        // After "--" everything is a file specification, so "-- -s" names a file called -s, and a
        // "-" there does not make the run a filter.
        if (ended) {
            plan.arguments.push_back({ArgumentKind::FileSpec, arg});
            ++files;
            continue;
        }
        ArgumentKind kind = ArgumentKind::FileSpec;
        // The exact words and the prefixes must be tested before the general dash branch.
        // Otherwise "--diff" would become a Switch, and take_switch would refuse it as unknown.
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
        } else if (arg == "--no-ignore") {
            kind = ArgumentKind::TakenEarly;
            plan.no_ignore = true;
        } else if (is_file_list(arg)) {
            kind = ArgumentKind::FileList;
            ++files;
            if (list_reads_standard_input(arg)) plan.list_reads_standard_input = true;
        } else if (is_pairs_file(arg)) {
            kind = ArgumentKind::PairsFile;
            plan.pairs = true;
            plan.pairs_file = pairs_file_of(arg);
            // A later --pairs-from overwrites the name of an earlier one; the count is what lets
            // the table below refuse the second.
            ++pairs_files;
        } else if (arg == "--keep-case") {
            kind = ArgumentKind::KeepCase;
            plan.keep_case = true;
        } else if (!arg.empty() && arg[0] == '-') {
            kind = ArgumentKind::Switch;
            // The first of --help and --version wins: with "--version --help" the version is the
            // answer. The loop still goes on to the end.
            if (!plan.early_answer && arg == "--help") plan.early_answer = help_text();
            if (!plan.early_answer && arg == "--version") plan.early_answer = version_text();
            const char letter = switch_letter(arg);
            if (letter == 'q') plan.quiet = true;
            if (letter == 'p') plan.review = true;
            if (letter == 'i') in_place = true;
            if (letter == 'o') output_dir = true;
            if (letter == 's' || letter == 'r') texts = true;
            if (letter == 'c') fold = true;
        }
        // Reached by an argument without a dash, and by an empty one, which no branch above
        // claims. Lists were counted in their own branch.
        if (kind == ArgumentKind::FileSpec) ++files;
        plan.arguments.push_back({kind, arg});
    }
    // When several are given, the filter comes before the diff and the diff before the change in
    // place. Such mixtures are refused below as well, but the plan still needs one definite value
    // for shown.
    if (filters > 0)
        plan.writes = Writes::StandardOutput;
    else if (diff)
        plan.writes = Writes::Diff;
    else if (in_place)
        plan.writes = Writes::InPlace;
    const bool pairs_on_standard_input = plan.pairs && plan.pairs_file == "-";
    // The first combination refused, in this order.
    const std::pair<bool, const char*> refusals[] = {
        {filters > 0 && output_dir, "- writes to standard output; leave out -o."},
        {filters > 0 && in_place, "- writes to standard output; leave out -i."},
        {filters > 0 && diff, "- writes to standard output; leave out --diff."},
        {filters > 0 && plan.review, "-p reads answers from standard input; it cannot also be filtered."},
        {filters > 0 && (files > 0 || filters > 1), "- takes no other files."},
        {filters > 0 && pairs_on_standard_input, "Standard input cannot hold both the pairs and the text to filter."},
        {diff && in_place, "--diff writes nothing; leave out -i."},
        {output_dir && diff, "--diff writes no copies; leave out -o."},
        {output_dir && in_place, "-i replaces the input files; leave out -o."},
        {plan.pairs && texts, "--pairs-from replaces -s and -r; leave them out."},
        {pairs_files > 1, "--pairs-from takes one file of pairs."},
        {pairs_on_standard_input && plan.list_reads_standard_input,
         "Standard input cannot hold both the pairs and a list."},
        {plan.keep_case && fold, "--keep-case finds each spelling itself; leave out -c."},
        // A list or pairs on standard input keep the run in line mode, where the answers
        // come from standard input too.
        {plan.review && plan.list_reads_standard_input,
         "-p reads answers from standard input; it cannot also read the files."},
        {plan.review && pairs_on_standard_input,
         "-p reads answers from standard input; it cannot also read the pairs."},
    };
    // The first row that holds gives the message, so the order of the table decides which conflict
    // is named: "- -oout -i" is told to leave out -o, and -i is not mentioned.
    for (const auto& [refused, message] : refusals) {
        if (!refused) continue;
        plan.refusal = message;
        break;
    }
    return plan;
}

std::string version_text() { return std::string("tvr ") + TVR_VERSION + "\n"; }

// Any failure to write (a full disk, a closed descriptor) means the answer was not given.
int write_early_answer(const std::string& text, int out_fd, int error_fd) {
    // The result becomes the exit status in main, so a script can tell a lost answer from a given
    // one. The outcome of writing the error line is not looked at, as the status is 1 either way.
    const int error = write_all(out_fd, text);
    if (error == 0) return 0;
    write_all(error_fd, std::string("tvr: standard output: ") + std::strerror(error) + "\n");
    return 1;
}

}  // namespace tvr
