#!/usr/bin/env bash
# Builds the archive fuzz targets with clang's libFuzzer and runs each for a bounded time.
#   tests/backup/fuzz/run_fuzz.sh [SECONDS_PER_TARGET]   (default 60)
#   tests/backup/fuzz/run_fuzz.sh --sources               lists the files it compiles
# New inputs that reach new code are merged, minimised, into tests/backup/fuzz/corpus/<target>/,
# which the test suite replays (fuzz_corpus_test.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)

# The archive component without its window and its ties to the program (FuzzPlatform.cpp
# stands in for those), the plain file functions it builds on, and the targets.
sources=()
for file in "$top"/src/backup/*.cpp; do
    case $(basename "$file") in
        CDManagerFormUnit.cpp | BackupPlatform.cpp) ;;
        *) sources+=("$file") ;;
    esac
done
sources+=("$top/src/platform/PosixFile.cpp" "$here/FuzzPlatform.cpp"
    "$top/tests/backup/support/FuzzTargets.cpp" "$here/fuzz_main.cpp")
if [[ ${1:-} == --sources ]]; then
    printf '%s\n' "${sources[@]}"
    exit 0
fi

seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-$top/build-fuzz}
mkdir -p "$out"

for target in restore lzrw1kh; do
    case $target in
        restore) fn=FuzzRestore ;;
        lzrw1kh) fn=FuzzLzrw1kh ;;
    esac
    clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$top/src" -I"$top/tests" -DFUZZ_TARGET="$fn" "${sources[@]}" -lz -pthread -o "$out/fuzz_$target"
    corpus="$here/corpus/$target"
    work="$out/work_$target"
    mkdir -p "$corpus" "$work"
    "$out/fuzz_$target" -max_total_time="$seconds" -max_len=200000 -timeout=10 -rss_limit_mb=1024 \
        "$work" "$corpus"
    # Keep only inputs that add coverage to the saved corpus.
    "$out/fuzz_$target" -merge=1 "$corpus" "$work" >/dev/null 2>&1
done
