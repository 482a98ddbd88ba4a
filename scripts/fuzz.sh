#!/usr/bin/env bash
# Builds the saved-state fuzzer (clang, AddressSanitizer, libFuzzer) and runs
# it from the seed corpus; arguments go to libFuzzer. Exits non-zero on a
# finding, whose input libFuzzer writes into the corpus folder's parent.
#   scripts/fuzz.sh -max_total_time=60
#   scripts/fuzz.sh -runs=1000000
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SORBANE_BUILD_DIR:-$root/build}/fuzz"

export CCACHE_SLOPPINESS=time_macros
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 >/dev/null
cmake --build "$build" --parallel "$(nproc)"

fuzzer="$(find "$build" -type f -name state_fuzzer -perm -u+x | head -n 1)"
corpus="$build/corpus"
mkdir -p "$corpus"
"$build/state_fuzz_seeds" "$corpus"

cd "$build"
ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0" \
    "$fuzzer" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=256 -print_final_stats=1 "$@" "$corpus"
