#!/bin/sh
# Configures and builds build-asan/: kmx-ras, its tests and the libFuzzer
# targets of fuzz/, compiled once with clang++-14 for AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer and libFuzzer's coverage, with
# warnings as errors. scripts/sanitize.sh runs the tests of this build,
# scripts/fuzz.sh its fuzz targets.
#
#   ./scripts/asan-build.sh [TARGET...]     (default: everything)
set -e
cd "$(dirname "$0")/.."

CXX=${KMX_SANITIZE_CXX:-clang++-14}
cmake -S . -B build-asan -DCMAKE_CXX_COMPILER="$CXX" -DKMX_SANITIZE=ON \
  -DKMX_FUZZ=ON -DKMX_WERROR=ON
if [ $# -eq 0 ]; then
  cmake --build build-asan -j2
else
  cmake --build build-asan -j2 --target "$@"
fi
