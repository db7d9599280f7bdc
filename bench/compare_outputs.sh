#!/usr/bin/env bash
# Runs two varnock binaries on the same PSD files, as PNG and as TGA, and
# checks that standard output, exit status and every output file agree byte
# for byte. Used before a speed change is committed: build the old binary
# first and keep a copy of it.
#
#   bench/compare_outputs.sh OLD_BINARY NEW_BINARY SCRATCH_DIR FILE.psd...
set -uo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY SCRATCH_DIR FILE.psd..." >&2
  exit 2
fi
old=$1 new=$2 scratch=$3
shift 3
failed=0 checked=0
for input in "$@"; do
  for format in png tga; do
    option=()
    [ "$format" = tga ] && option=(-tga)
    for side in old new; do
      dir="$scratch/$side"
      rm -rf "$dir" && mkdir -p "$dir"
      binary=$old
      [ "$side" = new ] && binary=$new
      # stdout names the input: run from the same place with the same path.
      "$binary" -layernum "${option[@]}" "$input" "$dir/" >"$scratch/$side.out" 2>"$scratch/$side.err"
      echo "status $?" >>"$scratch/$side.out"
      sed -i "s|$dir/||g" "$scratch/$side.out"
    done
    checked=$((checked + 1))
    if ! cmp -s "$scratch/old.out" "$scratch/new.out" || ! cmp -s "$scratch/old.err" "$scratch/new.err" ||
       ! diff -r -q "$scratch/old" "$scratch/new" >/dev/null; then
      echo "DIFFERENT: $format $input"
      failed=$((failed + 1))
    fi
  done
done
rm -rf "$scratch/old" "$scratch/new"
echo "$checked runs compared, $failed different"
[ "$failed" -eq 0 ]
