// The command-line pass: every argument dealt with completely, left to right.
#include <string>
#include <vector>

#include "cli/file_lists.h"
#include "cli/file_specs.h"
#include "cli/run.h"
#include "engine/escapes.h"

namespace tvr {

namespace {

// The last entry has no line feed of its own, so print_usage leaves that line open while help_text
// closes it before it adds the lines for the other switches. An entry put after it would run on in
// the same line unless the feed is added here.
const char* const kUsage[] = {
    "Usage: tvr -sXXX -rXXX -oXXX filename [filename...] [-c]\n",
    "-s XXX is the search string.    [MUST BE SPECIFIED]\n",
    "-r XXX is the replace string.   [MUST BE SPECIFIED]\n",
    "-o XXX is the output directory. [MUST BE SPECIFIED]\n",
    "-c specifies that search string matching will be case insensitive.\n",
    "   (replacement string is still case sensitive).\n",
    "-n instructs the program to not pause after successful completion,\n",
    "   which is useful in batch files.\n",
    "-? or -h will give this help message.",
};

// One line for each switch added beyond the usage text above, as --help shows them after
// it; a new switch adds its line here.
const std::vector<const char*> kAddedSwitchLines = {
    "-t also searches the subdirectories; each copy keeps its path below the top.",
    "-w replaces whole words only (ASCII letters, digits and _ make a word).",
    "-q writes only the lines of files that change, then a total (line mode).",
    "--diff writes no copies: the change as a unified diff on standard output.",
    "-i replaces the files that change in place, all or nothing (no -o).",
    "--files-from=FILE also takes the files FILE names, one a line (- is stdin).",
    "--files0-from=FILE the same, each name ended by a zero byte (find -print0).",
    "--literal takes the texts byte for byte: no escapes, no span wildcard.",
    "--binary lets -i and --diff change binary files too, as text.",
    "- as the one file: standard input rewritten to standard output (a filter).",
    "--pairs-from=FILE replaces each SEARCH<tab>REPLACE line of FILE, all at once.",
    "--keep-case also replaces each spelling alike: Colour COLOUR, getUser get_user.",
    "--no-ignore -t walks what .gitignore, .ignore and .git/info/exclude leave out.",
    "-p shows each change and asks whether to make it, before anything is written.",
};

// Serves -? and -h inside the pass, so whatever stood to the left has already taken effect: with
// "-oout -h" the directory out is made before the help appears. Only the usage text is shown here;
// the added switch lines belong to help_text.
[[noreturn]] void show_help(Run& run) {
    print_usage(run);
    run.screen.reporter->box("[Help Message]", "Description of command line parameters given above \x18");
    finish_run(run.screen, EndReason::Quiet);
}

// Carries out one dash argument. The letter is its second byte and the value is whatever follows
// in the same argument: "-sfoo" gives 's' and "foo", while "-s foo" gives an empty value and
// leaves foo to be taken as a file specification.
void take_switch(Run& run, const std::string& arg) {
    RunSettings& s = run.settings;
    char letter = arg.size() > 1 ? arg[1] : '\0';
    // Moves only ASCII capitals, 'S' (0x53) to 's' (0x73), just as switch_letter in plan.cpp does.
    // The two must agree, since plan_run acts on q, p and i before this pass sees them.
    if (letter >= 'A' && letter <= 'Z') letter = char(letter + 0x20);
    const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
    switch (letter) {
    case 's':
        convert_search_text(run, value);
        break;
    case 'r':
        convert_replace_text(run, value);
        break;
    case 'o':
        // The value is stored first because check_output_directory reads it from the settings. The
        // directory is found or made at once, so a refusal of a later argument still leaves it
        // behind. A tree specification placed before -o was counted without knowing the directory,
        // which add_file_spec records for a second count.
        s.output_dir = value;
        check_output_directory(run);
        s.output_dir_given = 1;
        break;
    case 'c':
        s.case_insensitive = 1;
        run.screen.reporter->message("Case insensitive string comparison turned on.\n");
        break;
    case 'w':
        s.whole_words = 1;
        run.screen.reporter->message("Whole word matching turned on.\n");
        break;
    case 't':
        s.tree_mode = 1;
        // Set when specifications already stand to the left; add_file_spec clears it when another
        // one follows. So "a.txt -t" ends the pass with it set and gets the hint, while "-t a.txt"
        // and "a.txt -t b.txt" do not.
        run.tree_switch_unused = run.specs.count() > 0;
        run.screen.reporter->message("Subdirectory search turned on.\n");
        break;
    case 'q':  // taken before the run began, as --diff is
        break;
    case 'p':  // taken before the run began; the message comes where it stands
        run.screen.reporter->message("Review of each change turned on.\n");
        break;
    case 'i':  // taken before the run began; the message comes where it stands
        run.screen.reporter->message("In-place replacement turned on.\n");
        break;
    case 'n':
        s.batch_mode = 1;
        run.screen.reporter->message("Will not pause after completion... (Batch Mode).\n");
        break;
    case '?':
    case 'h':
        // Needs no break: show_help does not return, so control cannot fall into the refusal
        // below.
        show_help(run);
    default:
        // An unknown long switch such as "--foo" also ends here, because its second byte is '-',
        // which has no case.
        fail_run(run.screen, FailKind::Box, MarkedText("Unknown command line switch '").data(arg).text("'."));
    }
}

}  // namespace

void print_usage(Run& run) {
    for (const char* line : kUsage) run.screen.reporter->message(line);
}

// Needs no Run, because plan_run asks for this text before a screen or reporter exists.
std::string help_text() {
    std::string text;
    for (const char* line : kUsage) text += line;
    text += '\n';
    for (const char* line : kAddedSwitchLines) text += std::string(line) + '\n';
    return text;
}

namespace {

// A text as the run takes it: converted, or with --literal byte for byte.
CompiledText take_text(const Run& run, const std::string& text, bool is_search) {
    if (!run.plan.literal) return compile_text(text, is_search, run.settings.span_mode);
    CompiledText as_typed;
    // The text stops at its first zero byte; without one, find gives npos and substr keeps it
    // whole. Arguments from argv hold no zero byte, so a switch value is kept in full.
    as_typed.text = text.substr(0, text.find('\0'));
    return as_typed;
}

}  // namespace

// Failures end the run before the settings are touched. search_given is worked out anew on each
// call from what take_search_text left in search_start, so a text that leaves it empty counts as
// not given.
void convert_search_text(Run& run, const std::string& text) {
    RunSettings& s = run.settings;
    const CompiledText compiled = take_text(run, text, true);
    if (compiled.error) fail_run(run.screen, FailKind::Box, compiled.error);
    // Asks the plan and not the settings: settings.keep_case is set only when the pass reaches
    // --keep-case, so a search text to its left would slip past this check.
    if (compiled.span && run.plan.keep_case) fail_run(run.screen, FailKind::Box, "--keep-case takes no span wildcard.");
    take_search_text(compiled, s);
    s.search_given = !s.search_start.empty();
}

void convert_replace_text(Run& run, const std::string& text) {
    RunSettings& s = run.settings;
    const CompiledText compiled = take_text(run, text, false);
    if (compiled.error) fail_run(run.screen, FailKind::Box, compiled.error);
    take_replace_text(compiled, s);
    // Unlike search_given, this flag is only ever raised here: an empty replacement leaves it as
    // it was.
    if (!s.replace_text.empty()) s.replace_given = 1;
}

// Walks the arguments in the order typed, with the kinds plan_run gave them. The order matters,
// since a file specification is counted under the tree mode and output directory in force when it
// is reached.
void read_command_line(Run& run) {
    for (const Argument& arg : run.plan.arguments) {
        switch (arg.kind) {
        case ArgumentKind::EndOfSwitches:
        case ArgumentKind::TakenEarly:
            break;
        case ArgumentKind::FileList:
            take_file_list(run, arg.text);
            break;
        case ArgumentKind::StandardInput:  // the one file of the filter
            run.file_count += 1;
            break;
        case ArgumentKind::PairsFile:  // read in place of the search and replace prompts
            break;
        case ArgumentKind::KeepCase:
            run.settings.keep_case = true;
            run.screen.reporter->message("Every spelling of the search string turned on.\n");
            break;
        case ArgumentKind::Switch:
            take_switch(run, arg.text);
            break;
        case ArgumentKind::FileSpec:
            add_file_spec(run, arg.text);
            break;
        }
    }
    // Switches act on what follows them: one a user put last, as other tools take it,
    // changed nothing.
    if (run.tree_switch_unused)
        run.screen.reporter->hint("tvr: -t comes after the last file specification; put it before them\n");
}

}  // namespace tvr
