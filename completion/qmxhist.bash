# bash completion for qmxhist: options, the values of -a, -t and -s, and the
# product names and releases of the history store ($QMXHIST_BASEDIR, else
# /etc). The store is only listed, never opened: a history file is named
# <product>-<major>.<minor> with the product lower-cased.

# Options taking an argument (the tool's option string), and the long ones.
_qmxhist_with_arg=abcdfghilnprstuv
_qmxhist_long_with_arg=" --since --until --owner --fixed "

# The store's release files, one "product release" pair per line.
_qmxhist_releases() {
    local dir="${QMXHIST_BASEDIR:-/etc}/Veldmark/history" f name
    [[ -d $dir ]] || return 0
    for f in "$dir"/*; do
        name=${f##*/}
        [[ $name =~ ^(.+)-([0-9]+\.[0-9]+)$ && -f $f ]] || continue
        [[ ${BASH_REMATCH[1]} == master ]] && continue
        printf '%s %s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    done
}

_qmxhist() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The product so far (-p or the first positional) and which positional
    # the current word would be; a positional product wins over -p, as in
    # the tool.
    local optproduct="" posproduct="" npos=0 i w
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if [[ ($w == -? && $_qmxhist_with_arg == *"${w:1}"*) || $_qmxhist_long_with_arg == *" $w "* ]]; then
            ((i++))
            [[ $w == -p && i -lt COMP_CWORD ]] && optproduct=${COMP_WORDS[i]}
        elif [[ $w == -p?* ]]; then
            optproduct=${w:2}
        elif [[ $w != -* ]]; then
            ((npos == 0)) && posproduct=$w
            ((npos++))
        fi
    done
    local product=${posproduct:-$optproduct}

    local what=""
    if [[ $_qmxhist_long_with_arg == *" $prev "* ]]; then
        return 0 # a date, a component or a problem: free text
    elif [[ $prev == -? && $_qmxhist_with_arg == *"${prev:1}"* ]]; then
        case $prev in
            -a) what=operation ;;
            -t) what=type ;;
            -s) what=query ;;
            -p) what=product ;;
            -v) what=release ;;
            -b | -l) what=path ;;
            *) return 0 ;; # free text: nothing to offer
        esac
    elif [[ $cur == -* ]]; then
        what=option
    elif ((npos == 0)); then
        what=product
    elif ((npos == 1)); then
        what=release
    else
        return 0
    fi

    local IFS=$'\n'
    case $what in
        option) # the options of qmxhist(1); the test compares the two
            COMPREPLY=($(compgen -W "$(printf '%s\n' -a -b -c -d -e -f -g -h -i -j -k -l -m -n \
                -p -q -r -s -t -u -v -w -x -y -version --json --facts --strict --metrics --check \
                --log --since --until --owner --fixed --help --version)" -- "$cur")) ;;
        operation) COMPREPLY=($(compgen -W $'I\nU' -- "${cur^^}")) ;;
        type) COMPREPLY=($(compgen -W $'PR\nSP\nSS\nSE\nFX\nCU' -- "${cur^^}")) ;;
        query) COMPREPLY=($(compgen -W $'r\nv\nf\ns' -- "$cur")) ;;
        path) COMPREPLY=($(compgen -f -- "$cur")) ;;
        product)
            COMPREPLY=($(compgen -W "$(_qmxhist_releases | cut -d' ' -f1 | sort -u)" -- "${cur,,}")) ;;
        release)
            # A release, or a status letter and a release (T9.0) when one is typed.
            local letter="" key=${product,,}
            [[ $cur == [TVUBtvub]* ]] && letter=${cur:0:1}
            COMPREPLY=($(compgen -P "$letter" -W "$(_qmxhist_releases |
                while IFS=" " read -r p r; do [[ $p == "$key" ]] && echo "$r"; done)" -- "${cur:${#letter}}")) ;;
    esac
}

complete -F _qmxhist qmxhist
