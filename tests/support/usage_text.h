// The usage text as the program prints it for -? and -h, written out here once so that
// every test compares with the same independent copy.
#pragma once

namespace tvr::test {

inline constexpr const char kUsageText[] =
    "Usage: tvr -sXXX -rXXX -oXXX filename [filename...] [-c]\n"
    "-s XXX is the search string.    [MUST BE SPECIFIED]\n"
    "-r XXX is the replace string.   [MUST BE SPECIFIED]\n"
    "-o XXX is the output directory. [MUST BE SPECIFIED]\n"
    "-c specifies that search string matching will be case insensitive.\n"
    "   (replacement string is still case sensitive).\n"
    "-n instructs the program to not pause after successful completion,\n"
    "   which is useful in batch files.\n"
    "-? or -h will give this help message.";

// What --help shows after the usage text and its line feed: one line for each switch
// added beyond it.
inline constexpr const char kAddedSwitchText[] =
    "-t also searches the subdirectories; each copy keeps its path below the top.\n"
    "-w replaces whole words only (ASCII letters, digits and _ make a word).\n"
    "-q writes only the lines of files that change, then a total (line mode).\n"
    "--diff writes no copies: the change as a unified diff on standard output.\n"
    "-i replaces the files that change in place, all or nothing (no -o).\n"
    "--files-from=FILE also takes the files FILE names, one a line (- is stdin).\n"
    "--files0-from=FILE the same, each name ended by a zero byte (find -print0).\n"
    "--literal takes the texts byte for byte: no escapes, no span wildcard.\n"
    "--binary lets -i and --diff change binary files too, as text.\n"
    "- as the one file: standard input rewritten to standard output (a filter).\n"
    "--pairs-from=FILE replaces each SEARCH<tab>REPLACE line of FILE, all at once.\n"
    "--keep-case also replaces each spelling alike: Colour COLOUR, getUser get_user.\n"
    "--no-ignore -t walks what .gitignore, .ignore and .git/info/exclude leave out.\n"
    "-p shows each change and asks whether to make it, before anything is written.\n";

}  // namespace tvr::test
