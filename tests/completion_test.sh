#!/usr/bin/env bash
# Sources the bash completion and checks what it offers at each place of a
# command line, and that it knows every option letter the program parses.
# usage: completion_test.sh <completion file> <source folder>
set -u
source "$1" || exit 1
src=$2
failures=0

# The completions offered for the last word of the command line given as words.
offered()
{
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tricrunch
    [[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect()
{
    local want=$1
    shift
    local got
    got=$(offered "$@")
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$*' offered '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

# Every word of $1 must be among the words offered for the command line after it.
expectAll()
{
    local want=$1
    shift
    local got word
    got=" $(offered "$@")"
    for word in $want; do
        if [[ $got != *" $word "* ]]; then
            echo "FAIL: '$*' did not offer '$word' (offered:$got)"
            failures=$((failures + 1))
        fi
    done
}

# The option letters the parser and the transformation check have cases for.
letters()
{
    sed -n "/^$2/,/^}/p" "$src/$1" | grep -o "case '.'" | cut -c7 | sed 's/^/-/' | tr '\n' ' '
}
expectAll "$(letters app/options.cpp 'unsigned parseOptions') -p2 --help --version" tricrunch -
expectAll "$(letters app/transformations.cpp 'bool validate') -cb -b- -b+ -swapyz" \
    tricrunch -x in.inc out.tzk -

expect "--help --version " tricrunch --
expect "-p -p2 " tricrunch -q -p
expectAll "-j -j1" tricrunch -j
# After the input and after -i, a dash starts the transformations, not options.
expect "-swapxx -swapxy -swapxz -swapyx -swapyy -swapyz -swapzx -swapzy -swapzz " \
    tricrunch in.inc -sw
expect "-t " tricrunch -x in.inc out.tzk -t
expect "-c -cb " tricrunch -i out.tzk -b2 -c
expect "" tricrunch -x in.inc out.tzk -q
expect "-s -swapxx -swapxy -swapxz -swapyx -swapyy -swapyz -swapzx -swapzy -swapzz " \
    tricrunch -i -s
# The operands are file names; the transformations take none.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/model.inc" "$dir/model.tzk"
cd "$dir" || exit 1
expect "model.inc model.tzk " tricrunch -x mo
expect "model.tzk " tricrunch -c -p model.tzk model.t
expect "" tricrunch model.inc out.tzk -s2 mo

if [[ $failures -gt 0 ]]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
