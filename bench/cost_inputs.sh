#!/usr/bin/env bash
# Time and peak memory of varnock on the files make_cost_inputs writes, each
# with the options that once made it costly, and whether the run gives the
# same lines, status and files on one thread as on eight. With a second
# binary, that one is measured in the same round (before and after).
#
#   bench/cost_inputs.sh INPUT_DIR BINARY [OLD_BINARY]
#
# Every run is held to an address space of VARNOCK_COST_LIMIT_KB (default
# 12 GiB), so that an old binary ends with "Error: out of memory" rather
# than take the machine.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 INPUT_DIR BINARY [OLD_BINARY]" >&2
  exit 2
fi
inputs=$1 new=$(readlink -f "$2") old=${3:+$(readlink -f "$3")}
limit=${VARNOCK_COST_LIMIT_KB:-12582912}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

runs=(
  "effects|-list -composite c.png"
  "nested15|-groups"
  "nested20|-groups"
  "far|-render"
  "feather|-render"
  "nopixels|"
  "nopixels|-merged m.png"
)

# Runs BINARY with OPTIONS on INPUT in DIR; prints "seconds peak_MiB status".
measure() {
  local binary=$1 options=$2 input=$3 dir=$4
  rm -rf "$dir" && mkdir -p "$dir"
  # shellcheck disable=SC2086
  (cd "$dir" && ulimit -v "$limit" &&
    /usr/bin/time -f "%e %M" -o time.txt "$binary" $options "$input" ./ >out.txt 2>err.txt
    echo "status $?" >>out.txt)
  # time(1) puts "Command exited with non-zero status N" first where it is.
  local seconds=? kib=0
  read -r seconds kib < <(tail -n 1 "$dir/time.txt")
  rm -f "$dir/time.txt"
  echo "$seconds $((kib / 1024)) $(tail -n 1 "$dir/out.txt" | cut -d' ' -f2)"
}

printf '%-9s %-22s %8s %8s %6s' input options seconds MiB status
[ -n "$old" ] && printf ' | %8s %8s %6s' "old s" "old MiB" status
printf ' | %s\n' "-j 1 = -j 8"
for run in "${runs[@]}"; do
  name=${run%%|*} options=${run#*|}
  input=$(readlink -f "$inputs/$name.psd")
  read -r s m st <<<"$(measure "$new" "-j 8 $options" "$input" "$scratch/j8")"
  printf '%-9s %-22s %8s %8s %6s' "$name" "${options:-(none)}" "$s" "$m" "$st"
  if [ -n "$old" ]; then
    read -r os om ost <<<"$(measure "$old" "$options" "$input" "$scratch/old")"
    printf ' | %8s %8s %6s' "$os" "$om" "$ost"
  fi
  measure "$new" "-j 1 $options" "$input" "$scratch/j1" >/dev/null
  if diff -r -q "$scratch/j1" "$scratch/j8" >/dev/null; then same=yes; else same=NO; fi
  printf ' | %s\n' "$same"
done
