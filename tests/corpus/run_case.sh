#!/usr/bin/env bash
# Replays one file of the bad-input regression corpus through the real
# binary and compares everything it does with the committed expectations:
#
#   run_case.sh <varnock> <corpus dir> <name> <status> <dir|missing> [options]
#
# runs `varnock [options] -tga -layernum <name>.psd <prefix>` in the corpus
# directory, with <prefix> an empty private output directory ("dir") or a
# directory that does not exist ("missing"), and checks
#   - standard output: the banner, then exactly <name>.stdout;
#   - the exit status;
#   - standard error: empty (no libpng message, no sanitizer report);
#   - the files written: exactly those in <name>.out/, byte for byte, and
#     nothing anywhere else.
#
#   run_case.sh --generated <make_hostile_corpus> <corpus dir>
#
# checks instead that the generator still makes exactly the committed files.
# [options] are words separated by spaces, such as "-full"; "none" or
# nothing gives none. "{out}" in an option stands for <prefix>, so that a
# file an option names (-composite {out}c.tga) goes to the output directory;
# in the standard output of such a run, <prefix> reads "{out}" again.
set -u

if [ "${1:-}" = "--generated" ]; then
    generator=$2 dir=$3
    work=$(mktemp -d "${TMPDIR:-/tmp}/varnock-corpus.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    "$generator" "$work" || { echo "generator failed"; exit 1; }
    fail=0
    # Every generated file is committed unchanged...
    while IFS= read -r -d '' file; do
        rel=${file#"$work"/}
        if ! cmp -s "$file" "$dir/$rel"; then echo "differs or missing: $rel"; fail=1; fi
    done < <(find "$work" -type f -print0)
    # ...and every committed expectation of a generated case is generated.
    for out in "$dir"/*.out; do
        [ -d "$out" ] || continue
        case_name=$(basename "$out" .out)
        grep -q "^$case_name	" "$work/manifest.tsv" || continue
        [ -d "$work/$case_name.out" ] || { echo "stale: $case_name.out"; fail=1; continue; }
        diff -rq "$work/$case_name.out" "$out" || fail=1
    done
    [ $fail -eq 0 ] && echo "the committed corpus is what make_hostile_corpus writes"
    exit $fail
fi

if [ $# -ne 5 ] && [ $# -ne 6 ]; then
    echo "usage: $0 <varnock> <corpus dir> <name> <status> <dir|missing> [options]" >&2
    exit 2
fi
bin=$1 dir=$2 name=$3 want_status=$4 prefix_kind=$5
options=()
if [ -n "${6:-}" ] && [ "$6" != none ]; then
    read -r -a options <<<"$6"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/varnock-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
case $prefix_kind in
    dir) prefix="$work/out/" ;;
    missing) prefix="$work/missing/" ;;
    *) echo "unknown prefix kind $prefix_kind" >&2; exit 2 ;;
esac
named_out=0
for i in "${!options[@]}"; do
    [ "${options[$i]}" != "${options[$i]//\{out\}/}" ] && named_out=1
    options[$i]=${options[$i]//\{out\}/$prefix}
done

(cd "$dir" && exec "$bin" ${options[@]+"${options[@]}"} -tga -layernum "$name.psd" "$prefix") >"$work/stdout" 2>"$work/stderr"
status=$?
if [ $named_out -eq 1 ]; then
    while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "${line//"$prefix"/\{out\}}"; done \
        <"$work/stdout" >"$work/stdout.named" && mv "$work/stdout.named" "$work/stdout"
fi

fail=0
{ printf 'varnock v1.1\n'; cat "$dir/$name.stdout"; } >"$work/expected"
if ! cmp -s "$work/expected" "$work/stdout"; then
    echo "standard output differs (expected, then actual):"
    diff -a "$work/expected" "$work/stdout" | head -n 20
    fail=1
fi
if [ "$status" != "$want_status" ]; then
    echo "exit status $status, expected $want_status"
    fail=1
fi
if [ -s "$work/stderr" ]; then
    echo "standard error is not empty:"
    head -c 4000 "$work/stderr"
    fail=1
fi
if [ -d "$dir/$name.out" ]; then
    diff -r "$dir/$name.out" "$work/out" || fail=1
elif [ -n "$(ls -A "$work/out")" ]; then
    echo "files written where none were expected:"
    ls -A "$work/out"
    fail=1
fi
# Nothing beside the output directory: no escaped path, no missing
# directory made.
extra=$(ls -A "$work" | grep -vxE 'out|stdout|stderr|expected')
if [ -n "$extra" ]; then
    echo "written outside the output directory: $extra"
    fail=1
fi
[ $fail -eq 0 ] && echo "$name: output, status and files as expected"
exit $fail
