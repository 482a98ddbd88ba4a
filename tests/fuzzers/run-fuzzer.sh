#!/usr/bin/env bash
# One fuzz target as a test: the stored regressions once each, then a bounded
# run from fresh seeds. Usage: run-fuzzer.sh FUZZER SEED_WRITER REGRESSIONS WORK
set -euo pipefail
fuzzer="$1" seeds="$2" regressions="$3" work="$4"
seconds="${SORBANE_FUZZ_SECONDS:-60}"

mkdir -p "$work/corpus" "$work/findings"
"$seeds" "$work/corpus"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=0}"
if compgen -G "$regressions/*" >/dev/null; then
    "$fuzzer" -runs=0 "$regressions"/*
fi

# With SORBANE_FUZZ_JOBS above 1, forked workers share the time. The first
# finding stops the run and lands in findings/.
jobs="${SORBANE_FUZZ_JOBS:-1}"
fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
cd "$work"
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=1024 \
    -artifact_prefix="$work/findings/" -print_final_stats=1 "${fork[@]}" "$work/corpus"
