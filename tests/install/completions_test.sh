#!/usr/bin/env bash
# The completion files of completions/ in their shells: bash, zsh and fish complete the
# same command lines in a directory of known names, and each line must offer the words
# its case names and none of those it rules out. bash is always there; zsh and fish are
# skipped, saying so, where they are not installed.
#   completions_test.sh SOURCE_DIR
set -u
completions=$(cd "$1" && pwd)/completions || exit 1
for f in tvr.bash _tvr tvr.fish; do
    [ -f "$completions/$f" ] || { echo "FAIL: $completions/$f is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tvr-completions.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/sub/deep" "$work/tree/subway" &&
    touch "$work/tree/alpha.txt" "$work/tree/-dash.txt" "$work/tree/sub/x.txt" &&
    cd "$work/tree" || exit 1

# A command line up to the cursor | the words it must offer | the words it must not.
# Words are compared without backslashes and without a last / or =, which each shell
# quotes and adds in a way of its own.
cases=(
    'tvr -|-s -r -o -c -n -t -w -q -i -p -h -? --help --version --diff --no-ignore --literal --binary --files-from= --files0-from= --pairs-from= --keep-case|'
    'tvr --|--help --version --diff --no-ignore --literal --binary --files-from= --files0-from= --pairs-from= --keep-case|-s -c -o -h'
    'tvr --no|--no-ignore|--diff'
    'tvr --d|--diff|--help --version'
    'tvr --files|--files-from= --files0-from=|--diff'
    'tvr186 --v|--version|--help'
    # Switches and file names before it leave the switches open.
    'tvr -c -sfoo alpha.txt -|-r -o -n -t -p --diff|'
    # A directory behind -o in the same word, never a file.
    'tvr -o|-osub/ -osubway/|-oalpha.txt -o-dash.txt -osub/deep/'
    'tvr -Osu|-Osub/ -Osubway/|-osub/ -Oalpha.txt'
    'tvr -osub/|-osub/deep/|-osub/x.txt'
    # A file behind the = of --files-from and --files0-from.
    'tvr --files-from=|--files-from=alpha.txt --files-from=sub/|--help'
    'tvr --files0-from=al|--files0-from=alpha.txt|--files0-from=sub/'
    'tvr --pairs-from=|--pairs-from=alpha.txt --pairs-from=sub/|--help'
    'tvr --pairs-from=al|--pairs-from=alpha.txt|--pairs-from=sub/'
    'tvr --k|--keep-case|--help --pairs-from='
    'tvr --files-from=-- -|-s --help|'
    # Plain arguments are file names; after a lone -- everything is.
    'tvr -sfoo |alpha.txt sub/ -dash.txt|-s --help'
    'tvr al|alpha.txt|sub/'
    'tvr -- -|-dash.txt|-s -c --help'
    'tvr -c -- -o||-osub/ -o'
    'tvr -c -- |alpha.txt sub/ -dash.txt|-s --help'
    'tvr -- --||--help --diff --files-from='
)
lines=()
for c in "${cases[@]}"; do lines+=("${c%%|*}"); done

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check SHELL FILE: FILE holds the words offered for each of the cases' lines, one a
# line, each line's words ended by @@@.
check() {
    local shell=$1 file=$2 word block= line want avoid n
    local -a blocks wants avoids
    while IFS= read -r word; do
        if [ "$word" = @@@ ]; then
            blocks+=("$block")
            block=
        else
            word=${word%%$'\t'*}
            word=${word//\\/}
            block+=${word%[/=]}$'\n'
        fi
    done <"$file"
    if [ ${#blocks[@]} -ne ${#cases[@]} ]; then
        fail "$shell: completed ${#blocks[@]} of the ${#cases[@]} lines"
        return
    fi
    for ((n = 0; n < ${#cases[@]}; n++)); do
        IFS='|' read -r line want avoid <<<"${cases[n]}"
        read -ra wants <<<"$want"
        read -ra avoids <<<"$avoid"
        block=$'\n'${blocks[n]}
        for word in "${wants[@]}"; do
            [[ $block == *$'\n'"${word%[/=]}"$'\n'* ]] ||
                fail "$shell: '$line' does not offer $word; it offers:${block//$'\n'/ }"
        done
        for word in "${avoids[@]}"; do
            [[ $block == *$'\n'"${word%[/=]}"$'\n'* ]] && fail "$shell: '$line' offers $word"
        done
    done
}

# complete_bash MODE LINE...: the words tvr.bash offers for each line, and "<no space>"
# when it asks for no space behind the word. The words of a line are split as bash splits
# them: at blanks and, in MODE split (COMP_WORDBREAKS as bash sets it), around each '=',
# where only the part behind the '=' is replaced; in MODE whole a user has taken '=' out
# of COMP_WORDBREAKS.
complete_bash() (
    mode=$1
    shift
    . "$completions/tvr.bash" || exit 1
    # compopt works only inside a completion that readline started.
    compopt() { [[ " $* " == *" -o nospace "* ]] && nospace=1; return 0; }
    for line in "$@"; do
        read -ra parts <<<"$line"
        [[ $line == *' ' ]] && parts+=('')
        COMP_WORDS=()
        for part in "${parts[@]}"; do
            if [ "$mode" = split ]; then
                while [[ $part == *=* ]]; do
                    [ -n "${part%%=*}" ] && COMP_WORDS+=("${part%%=*}")
                    COMP_WORDS+=('=')
                    part=${part#*=}
                done
                [ -z "$part" ] && [[ ${COMP_WORDS[-1]} == = ]] && continue
            fi
            COMP_WORDS+=("$part")
        done
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        # The function that `complete` names for the command.
        spec=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null) || { echo @@@; continue; }
        read -ra spec <<<"$spec"
        function=
        for ((i = 0; i < ${#spec[@]}; i++)); do [ "${spec[i]}" = -F ] && function=${spec[i + 1]}; done
        COMPREPLY=()
        nospace=0
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        # What readline replaces is the part of the last word behind its last '='.
        prefix=
        [ "$mode" = split ] && { last=${parts[-1]}; prefix=${last%"${last##*=}"}; }
        for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$prefix$reply"; done
        [ $nospace = 1 ] && echo '<no space>'
        echo @@@
    done
)

for mode in split whole; do
    complete_bash $mode "${lines[@]}" >"$work/bash.$mode"
    check "bash ($mode words)" "$work/bash.$mode"
done

# A value glued to its switch and a long option's '=' are typed on at once, as is a
# directory's next name; a finished word gets its space.
space_cases=('tvr -s|no' 'tvr -R|no' 'tvr --files-f|no' 'tvr -osub/|no' 'tvr --d|yes' 'tvr al|yes' 'tvr -c|yes')
space_lines=()
for c in "${space_cases[@]}"; do space_lines+=("${c%|*}"); done
complete_bash split "${space_lines[@]}" >"$work/bash.space"
n=0
block=
while IFS= read -r word; do
    if [ "$word" = @@@ ]; then
        line=${space_cases[n]%|*} space=${space_cases[n]#*|}
        case $block in
            *'<no space>'*) [ "$space" = no ] || fail "bash: '$line' leaves no space behind$block" ;;
            *) [ "$space" = yes ] || fail "bash: '$line' leaves a space behind$block" ;;
        esac
        n=$((n + 1))
        block=
    else
        block+=" $word"
    fi
done <"$work/bash.space"
[ $n -eq ${#space_cases[@]} ] || fail "bash: completed $n of the ${#space_cases[@]} lines for the spaces"
echo "bash: done, with the words split at = and not"

# zsh completes in a shell of its own on a pseudo-terminal: each line is typed with a Tab
# behind it, and compadd, wrapped, writes every match as the whole word it would make
# (ignored prefix, prefixes, match, suffixes) before adding it. Nothing is inserted or
# listed, and Ctrl-U clears the line for the next.
cat >"$work/capture.zsh" <<'EOF'
# zsh -f capture.zsh COMPLETIONS_DIR OUT LINE...
zmodload zsh/zpty || exit 1
dir=$1 out=$2
shift 2
zpty shell zsh -f -i || exit 1
# Every prompt shows the mark, which a command line typed never holds as it is.
prompt() { local text; zpty -r shell text '*<tvr-prompt>*' >/dev/null; }
zpty -w shell "PS1='<tvr-''prompt>'; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
prompt
# Typed into an interactive shell, where # begins no comment: the comments stay out here.
# compadd's calls that only ask which words match (-O, -A, -D) add nothing and pass.
zpty -w shell 'compadd() {
  local -A o; local a word; local -i i=1
  while (( i <= $# )); do
    a=${argv[i]}
    case $a in
      -|--) break ;;
      -[PSpsiIWdJVXxrRFMEOAD]) o[${a[2]}]=${argv[i+1]}; (( i += 2 )) ;;
      -[PSpsiIWdJVXxrRFMEOAD]*) o[${a[2]}]=${a[3,-1]}; (( i++ )) ;;
      -*) (( i++ )) ;;
      *) break ;;
    esac
  done
  if (( ${+o[O]} || ${+o[A]} || ${+o[D]} )); then builtin compadd "$@"; return; fi
  local -a matches
  builtin compadd -A matches "$@"
  for word in $matches; do print -r -- "$IPREFIX$o[i]$o[P]$o[p]$word$o[s]$o[S]"; done >>'${(q)out}'
  builtin compadd "$@"
}
tvr-capture() { _main_complete; compstate[insert]=""; compstate[list]=""; }
zle -C tvr-capture complete-word tvr-capture
bindkey "^I" tvr-capture'
prompt
n=0
for line in "$@"; do
  n=$((n + 1))
  zpty -n -w shell "$line"$'\t\C-u'
  zpty -w shell "print -r -- @@@ >>${(q)out}; print -r -- '<line''-$n>'"
  zpty -r shell text "*<line-$n>*" >/dev/null
  prompt
done
zpty -d shell
EOF
if command -v zsh >/dev/null 2>&1; then
    : >"$work/zsh.out"
    # A shell that stops answering ends the test instead of hanging it.
    guard=()
    command -v timeout >/dev/null 2>&1 && guard=(timeout 120)
    if "${guard[@]}" zsh -f "$work/capture.zsh" "$completions" "$work/zsh.out" "${lines[@]}"; then
        check zsh "$work/zsh.out"
        echo "zsh: done"
    else
        fail "zsh: the completing shell failed or did not answer"
    fi
else
    echo "zsh is not installed: its completion is not tested"
fi

if command -v fish >/dev/null 2>&1; then
    # Only this file completes tvr, whatever else is installed.
    fish --no-config -c '
        set -g fish_complete_path $argv[1]
        source $argv[1]/tvr.fish
        for line in $argv[2..]
            complete -C $line
            echo @@@
        end' "$completions" "${lines[@]}" >"$work/fish.out" || fail "fish: the completing shell failed"
    check fish "$work/fish.out"
    echo "fish: done"
else
    echo "fish is not installed: its completion is not tested"
fi

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "every line completes as it must"
