#!/bin/sh
# Installs the build tree into a temporary prefix, checks the files installed with it
# (the manual page, the copyright file, the shell completions, loaded by each shell that
# is there) and runs the installed program in line mode (standard output a pipe), as a
# user would after `cmake --install`.
#   installed_program.sh CMAKE BUILD_DIR PROGRAM_NAME VERSION
set -u
cmake=$1 build=$2 name=$3 version=$4

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tvr-install.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
    { cat "$prefix/install.log" >&2; fail "cmake --install failed"; }
for f in bin/tvr bin/tvr186; do
    [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
man=$prefix/share/man/man1
[ -f "$man/tvr.1.gz" ] || fail "share/man/man1/tvr.1.gz is not installed"
[ -L "$man/tvr186.1.gz" ] && [ "$(readlink "$man/tvr186.1.gz")" = tvr.1.gz ] ||
    fail "share/man/man1/tvr186.1.gz is not a link to the page of tvr"
gzip -dc "$man/tvr.1.gz" | grep -q "^\.TH TVR 1 .* \"tvr $version\" " ||
    fail "the installed page's header does not name tvr $version"
[ -f "$prefix/share/doc/tvr/copyright" ] || fail "share/doc/tvr/copyright is not installed"

# The completions, tvr186's as links to those of tvr where a shell finds them by name.
bash_dir=$prefix/share/bash-completion/completions
zsh_dir=$prefix/share/zsh/site-functions
fish_dir=$prefix/share/fish/vendor_completions.d
for f in "$bash_dir/tvr" "$zsh_dir/_tvr" "$fish_dir/tvr.fish"; do
    [ -f "$f" ] && [ ! -L "$f" ] || fail "${f#"$prefix/"} is not installed"
done
link_to() { [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] || fail "${1#"$prefix/"} is not a link to $2"; }
link_to "$bash_dir/tvr186" tvr
link_to "$fish_dir/tvr186.fish" tvr.fish
# Each shell there, loading from the installed folder alone, completes this program.
bash --norc --noprofile -c '. "$1/$2" && complete -p "$2"' bash "$bash_dir" "$name" 2>&1 |
    grep -q ' -F _tvr ' || fail "bash: $bash_dir/$name does not complete $name"
if command -v zsh >/dev/null 2>&1; then
    [ "$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -D && print -r -- $_comps[$2]' \
        zsh "$zsh_dir" "$name" 2>&1)" = _tvr ] || fail "zsh: _tvr does not complete $name"
fi
if command -v fish >/dev/null 2>&1; then
    # fish loads the completion of a command it finds on the path.
    PATH=$prefix/bin:$PATH fish --no-config -c 'set -g fish_complete_path $argv[1]; complete -C "$argv[2] --vers"' \
        "$fish_dir" "$name" 2>&1 |
        grep -q '^--version' || fail "fish: $fish_dir does not complete $name"
fi

# Run from an empty directory with nothing of the build tree on the path.
mkdir "$prefix/work" && cd "$prefix/work" || exit 1
# POSIX sh has no pipefail: the status comes out of the pipe through a file.
{ "$prefix/bin/$name" -? </dev/null 2>"$prefix/err"; echo $? >"$prefix/status"; } | cat >"$prefix/out"
status=$(cat "$prefix/status")
[ "$status" = 0 ] || fail "$name -? exited with status $status"

printf '%s\n' \
    'Usage: tvr -sXXX -rXXX -oXXX filename [filename...] [-c]' \
    '-s XXX is the search string.    [MUST BE SPECIFIED]' \
    '-r XXX is the replace string.   [MUST BE SPECIFIED]' \
    '-o XXX is the output directory. [MUST BE SPECIFIED]' \
    '-c specifies that search string matching will be case insensitive.' \
    '   (replacement string is still case sensitive).' \
    '-n instructs the program to not pause after successful completion,' \
    '   which is useful in batch files.' >"$prefix/expected"
printf '%s' '-? or -h will give this help message.' >>"$prefix/expected"
cmp -s "$prefix/out" "$prefix/expected" ||
    { diff "$prefix/expected" "$prefix/out" >&2; fail "the usage text on standard output differs"; }
printf '[Help Message] Description of command line parameters given above \030\n' >"$prefix/expected_err"
cmp -s "$prefix/err" "$prefix/expected_err" ||
    { od -c "$prefix/err" >&2; fail "the help box on standard error differs"; }
ls -A "$prefix/work" | grep -q . && fail "$name -? wrote into its working directory"
[ "$("$prefix/bin/$name" --version </dev/null)" = "tvr $version" ] || fail "$name --version does not say tvr $version"
echo "installed $name: usage text and status 0, version $version"
