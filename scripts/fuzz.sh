#!/bin/sh
# Runs each libFuzzer target of fuzz/ (built in build-asan/ by
# scripts/asan-build.sh, together with the sanitizer build of the tests) for
# a bounded time (default 20 seconds) on a copy of its seed corpus
# fuzz/corpus/<target>/, so the committed corpus never grows. Fails when a
# target finds a crash, a leak, a time-out (10 s per input), a memory
# blow-up or an unexpected exception; the input that caused it is kept as
# build-asan/fuzz-artifacts/<target>/crash-... (or leak-, timeout-, oom-).
#
#   ./scripts/fuzz.sh [SECONDS]
#
# Replay one input: build-asan/fuzz/<target> FILE
set -e
cd "$(dirname "$0")/.."
seconds=${1:-20}

targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# Nothing to do when scripts/sanitize.sh has just built everything.
# shellcheck disable=SC2086
./scripts/asan-build.sh $targets

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d /tmp/kmx-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=""
for target in $targets; do
  mkdir -p "build-asan/fuzz-artifacts/$target"
  cp -R "fuzz/corpus/$target" "$work/$target"
  echo "== $target: $seconds s"
  if "build-asan/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-asan/fuzz-artifacts/$target/" \
    "$work/$target" >"$work/$target.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' \
      "$work/$target.log" || true
  else
    tail -n 60 "$work/$target.log"
    echo "fuzz: $target failed; the input is under build-asan/fuzz-artifacts/$target/"
    failed="$failed $target"
  fi
done
if [ -n "$failed" ]; then
  echo "Fuzz targets with findings:$failed"
  exit 1
fi
echo "Fuzz targets ran $seconds s each without a finding."
