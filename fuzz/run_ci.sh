#!/usr/bin/env bash
# Runs each fuzz target for a short fixed time over the committed corpora
# (fuzz/corpus/<target> and the bad-input corpus as seeds), failing on any
# crash, sanitizer report, leak or time-out. Skips with a message when clang
# or libFuzzer cannot be had.
#
#   fuzz/run_ci.sh [seconds per target, default 60]
#
# The build goes to the fuzz preset's directory, or to $FUZZ_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"

if ! command -v clang++ >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
    scripts/install-deps clang libclang-rt-14-dev || true
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null 2>&1 || ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
    echo "fuzzing skipped: clang++ with libFuzzer is not available"
    exit 0
fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_load fuzz_export fuzz_pipe fuzz_render fuzz_document
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1"

status=0
for target in fuzz_load fuzz_export fuzz_pipe fuzz_render fuzz_document; do
    work="$probe/$target"
    mkdir -p "$work/corpus" "$work/artifacts"
    # fuzz_pipe and fuzz_document read what fuzz_load reads, fuzz_render
    # what fuzz_export reads and its own seeds (effects, adjustments,
    # gradients, patterns).
    seeds="${target#fuzz_}"
    [ "$seeds" = pipe ] && seeds=load
    [ "$seeds" = document ] && seeds=load
    [ "$seeds" = render ] && seeds=export
    cp fuzz/corpus/"$seeds"/* "$work/corpus/" 2>/dev/null || true
    [ "$target" = fuzz_render ] && cp fuzz/corpus/render/* "$work/corpus/"
    cp tests/corpus/*.psd "$work/corpus/"
    echo "== $target for ${seconds}s"
    if ! "$build"/fuzz/"$target" -max_total_time="$seconds" -max_len=20000 -timeout=10 -rss_limit_mb=2048 \
        -dict=fuzz/psd.dict -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
        >"$work/log" 2>&1; then
        echo "$target failed:"
        tail -n 60 "$work/log"
        for artifact in "$work"/artifacts/*; do
            [ -e "$artifact" ] && echo "input: $(basename "$artifact"), base64 $(base64 -w0 "$artifact")"
        done
        status=1
    else
        grep -E "^#[0-9]+ +DONE|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$work/log" || true
    fi
done
exit $status
