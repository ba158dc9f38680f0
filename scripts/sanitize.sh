#!/bin/sh
# Builds kmx-ras and its tests with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer (clang++-14, build-asan/, scripts/asan-build.sh, which
# builds the fuzz targets in the same go) and runs the whole test suite.
# Every finding ends the process that made it; the reports of all processes,
# including the kmx-ras runs of the end-to-end tests and other children
# whose exit codes a test may not look at, are written to
# build-asan/sanitizer-reports/, and the run fails when that directory is
# not empty afterwards.
#
#   ./scripts/sanitize.sh [CTEST ARGUMENT...]
set -e
cd "$(dirname "$0")/.."

./scripts/asan-build.sh

reports=build-asan/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Some tests run children under another user.
chmod 1777 "$reports"

status=0
(cd build-asan && ctest --output-on-failure -j2 "$@") || status=1
found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
  for report in $found; do
    echo "---- $report"
    cat "$report"
  done
  echo "sanitize: findings reported (above)"
  status=1
fi
[ "$status" -eq 0 ] && echo "Sanitizer run clean."
exit "$status"
