// The one look at the arguments before a run starts: what the run writes and shows, the
// early answers, the lists, and each argument's kind for the left-to-right pass. The
// switches found here (--diff, -q, -i, -p, --literal, --binary, the filter "-", --pairs-from,
// --keep-case, --help, --version, and which lists read standard input) take effect
// wherever they stand before "--";
// everything else takes effect where it stands, in the designed pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "screen/screen.h"

namespace tvr {

// What an argument is, as the pre-pass finds it.
enum class ArgumentKind {
    EndOfSwitches,  // "--": every later argument is a file specification
    TakenEarly,     // a long option the pre-pass has taken in full (--diff, --literal, ...)
    FileList,       // --files-from=FILE or --files0-from=FILE
    StandardInput,  // "-": the filter, standard input to standard output
    PairsFile,      // --pairs-from=FILE: read in place of the search and replace prompts
    KeepCase,       // --keep-case: its message where it stands
    Switch,         // anything else before "--" that begins with '-'
    FileSpec,
};

struct Argument {
    ArgumentKind kind;
    std::string text;
};

struct RunPlan {
    std::vector<Argument> arguments;  // in the order given
    // The text that --help or --version asks for, whichever comes first.
    std::optional<std::string> early_answer;
    Writes writes = Writes::Copies;  // --diff, -i, "-"
    bool quiet = false;              // -q: only the files that change, then a total
    bool review = false;             // -p: each change asked about before anything is written
    bool literal = false;            // --literal: the texts (and the pairs) are taken byte for byte
    bool binary = false;             // --binary: -i and --diff take binary files as text
    bool no_ignore = false;          // --no-ignore: trees are walked whole, their ignore files not followed
    bool list_reads_standard_input = false;
    // --pairs-from=FILE: the pairs stand for the search and replace texts.
    bool pairs = false;
    std::string pairs_file;
    bool keep_case = false;  // --keep-case: each search text in all its spellings
    // The message that ends the run before any argument takes effect, or none.
    const char* refusal = nullptr;

    // What the run shows of itself.
    RunOutput shown() const;
    // Whether the run keeps to line mode: a diff is for standard output alone, and a list
    // on standard input leaves the screen no keys to read.
    bool line_only() const {
        return writes == Writes::Diff || writes == Writes::StandardOutput || list_reads_standard_input ||
               (pairs && pairs_file == "-");
    }
};

RunPlan plan_run(const std::vector<std::string>& args);

// The usage text, a line feed, and one line for each switch added since.
std::string help_text();
// "tvr VERSION" and a line feed.
std::string version_text();
// Writes the text whole to out_fd (standard output): the exit status, 0, or 1 when it
// cannot be written, after the line "tvr: standard output: REASON" on error_fd.
int write_early_answer(const std::string& text, int out_fd, int error_fd);

}  // namespace tvr
