# Fish completion of tvr and tvr186.
#
# tvr's switches are single letters whose value follows in the same word (-sTEXT, -rTEXT,
# -oDIR) and whose further letters are ignored (-cn is -c alone), so they are declared as
# old-style options: fish neither groups them nor takes the next word as their value.
# A directory is completed behind -o itself; --files-from=, --files0-from= and
# --pairs-from= take a file name behind the '=' ('-' is standard input). After a lone --, file names only.

# True before a lone -- on the line: switches still count there.
function __tvr_switches_open
    not contains -- -- (commandline -opc)
end

# The directories that may follow -o (or -O) in the word being completed, with it.
function __tvr_output_dirs
    set -l word (commandline -ct)
    set -l switch (string sub -l 2 -- $word)
    for dir in (__fish_complete_directories (string sub -s 3 -- $word) 'Output directory')
        printf '%s%s\n' $switch $dir
    end
end

for command in tvr tvr186
    complete -c $command -o s -d 'Search text, in the same word: -sTEXT'
    complete -c $command -o r -d 'Replacement text, in the same word: -rTEXT'
    complete -c $command -o o -d 'Output directory, in the same word: -oDIR'
    complete -c $command -o c -d 'Case-insensitive matching of the ASCII letters'
    complete -c $command -o n -d 'Batch mode: no pause at the end'
    complete -c $command -o t -d 'Search the subdirectories too'
    complete -c $command -o w -d 'Whole words only'
    complete -c $command -o q -d 'Quiet: only the lines of files that change, then the total'
    complete -c $command -o i -d 'Replace the input files in place'
    complete -c $command -o p -d 'Ask about each change before anything is written'
    complete -c $command -o h -d 'Show the usage text'
    complete -c $command -o '?' -d 'Show the usage text'
    complete -c $command -l help -d 'Write the usage text and exit'
    complete -c $command -l version -d 'Write the version and exit'
    complete -c $command -l diff -d 'Write the change as a unified diff, no copies'
    complete -c $command -l literal -d 'Take the texts byte for byte: no escapes, no span wildcard'
    complete -c $command -l binary -d 'Let -i and --diff change binary files too'
    complete -c $command -l no-ignore -d 'Walk trees whole: follow no .gitignore or .ignore file'
    # An optional value to fish, so that it is offered with its '=' and never taken from
    # the next word; '-' reads the names from standard input.
    complete -c $command -l files-from -F -a - -d 'Read file names from FILE'
    complete -c $command -l files0-from -F -a - -d 'Read NUL-separated file names from FILE'
    complete -c $command -l pairs-from -F -a - -d 'Replace each SEARCH<tab>REPLACE pair of FILE, all at once'
    complete -c $command -l keep-case -d 'Replace the search text in each of its spellings, spelled alike'
    complete -c $command -n '__tvr_switches_open; and string match -qr -- "^-[oO]" (commandline -ct)' \
        -f -a '(__tvr_output_dirs)'
end
