# Bash completion of tvr and tvr186.
#
# The switches take their value in the same word (-sTEXT, -rTEXT, -oDIR), so a directory
# is completed behind -o itself; --files-from=, --files0-from= and --pairs-from= are
# followed by a file name behind the '='. After a lone --, and for every word that is no switch, file names.
# Switch letters may be capitals: a capital switch is completed as it was typed.

# _tvr_paths WHAT PREFIX WORD: COMPREPLY gets PREFIX before every file (WHAT -f) or
# directory (WHAT -d) whose name begins with WORD, quoted as file names are. readline
# marks the directories among plain names with a slash itself; behind a prefix it sees no
# file name, so they are marked here, and a single one gets no space: it is entered next.
_tvr_paths() {
    local what=$1 prefix=$2 word=$3 path
    local -a found
    mapfile -t found < <(compgen "$what" -- "$word")
    for path in "${found[@]}"; do
        [[ -n $prefix && -d $path ]] && path+=/
        COMPREPLY+=("$prefix$path")
    done
    compopt -o filenames
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace
    fi
}

_tvr() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local before=
    ((COMP_CWORD >= 2)) && before=${COMP_WORDS[COMP_CWORD - 2]}
    COMPREPLY=()

    # After -- every word is a file name. Where COMP_WORDBREAKS holds '=', a value such as
    # --files-from=-- comes as the words --files-from, = and --: that -- ends nothing.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- && ${COMP_WORDS[i - 1]} != = ]]; then
            _tvr_paths -f "" "$cur"
            return 0
        fi
    done

    # The file of --files-from=, --files0-from= and --pairs-from=: with '=' among
    # COMP_WORDBREAKS the option, the '=' and the name are words of their own, and only
    # the name is replaced.
    local taking='^--(files-from|files0-from|pairs-from)$'
    if [[ $cur == = && $prev =~ $taking ]]; then
        _tvr_paths -f "" ""
        return 0
    fi
    if [[ $prev == = && $before =~ $taking ]]; then
        _tvr_paths -f "" "$cur"
        return 0
    fi

    local -a switches=(-s -r -o -c -n -t -w -q -i -p -h '-?')
    local -a long=(--help --version --diff --no-ignore --literal --binary --files-from= --files0-from= --pairs-from= --keep-case)
    case $cur in
        --files-from=* | --files0-from=* | --pairs-from=*)
            _tvr_paths -f "${cur%%=*}=" "${cur#*=}"
            ;;
        --*)
            mapfile -t COMPREPLY < <(compgen -W "${long[*]}" -- "$cur")
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
            ;;
        -[oO]*)
            _tvr_paths -d "${cur:0:2}" "${cur:2}"
            ;;
        -[sSrR])
            # The text follows in the same word.
            COMPREPLY=("$cur")
            compopt -o nospace
            ;;
        -[cCnNtTwWqQiIhH])
            COMPREPLY=("$cur")
            ;;
        -)
            COMPREPLY=("${switches[@]}" "${long[@]}")
            ;;
        -*)
            # A switch's text or ignored letters: nothing to complete. '-?' is matched
            # literally, never as a pattern.
            [[ $cur == '-?' ]] && COMPREPLY=('-?')
            ;;
        *)
            _tvr_paths -f "" "$cur"
            ;;
    esac
    return 0
}

complete -F _tvr tvr tvr186
