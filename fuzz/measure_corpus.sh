#!/usr/bin/env bash
# Measures the cost of every file of the bad-input corpus through the real
# binary: wall time, CPU time and peak resident memory, one line per class,
# worst of N runs (default 3). A measurement to read, not a test: the CTest
# cases guard against hangs with their time limits.
#
#   fuzz/measure_corpus.sh <varnock binary> [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "$1")
runs="${2:-3}"
corpus=tests/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-32s %10s %9s %9s %10s\n' class bytes wall_s cpu_s peak_rss_MB
for list in "$corpus/manifest.tsv" "$corpus/found.tsv"; do
    [ -f "$list" ] || continue
    grep -v '^#' "$list" | while IFS=$'\t' read -r name status build prefix timeout options description; do
        extra=()
        [ "$options" != none ] && read -r -a extra <<<"$options"
        worst_wall=0 worst_cpu=0 worst_rss=0
        for _ in $(seq "$runs"); do
            rm -rf "$work/out" && mkdir "$work/out"
            out="$work/out/"
            [ "$prefix" = missing ] && out="$work/missing/"
            words=()
            for word in ${extra[@]+"${extra[@]}"}; do words+=("${word//\{out\}/$out}"); done
            (cd "$corpus" && /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$bin" ${words[@]+"${words[@]}"} -tga -layernum "$name.psd" "$out" \
                >/dev/null 2>&1) || true
            read -r wall user sys rss < <(tail -n 1 "$work/time")
            read -r worst_wall worst_cpu worst_rss < <(awk -v w="$wall" -v c="$user+$sys" -v r="$rss" \
                -v ww="$worst_wall" -v wc="$worst_cpu" -v wr="$worst_rss" 'BEGIN {
                    split(c, p, "+"); c = p[1] + p[2]
                    print (w > ww ? w : ww), (c > wc ? c : wc), (r > wr ? r : wr) }')
        done
        printf '%-32s %10d %9.2f %9.2f %10.1f\n' "$name" "$(stat -c %s "$corpus/$name.psd")" "$worst_wall" \
            "$worst_cpu" "$(awk -v r="$worst_rss" 'BEGIN { print r / 1024 }')"
    done
done
