#!/bin/sh
# Installs what is missing (scripts/check-deps.sh, scripts/install-deps.sh),
# builds kmx-ras and its tests with warnings as errors in build-ci/, runs
# every test and checks that includes point down the layers
# (scripts/check-layers.sh) and the source formatting; then builds the
# sanitizer build once (build-asan/, scripts/asan-build.sh: the tests and the
# fuzz targets), runs the whole test suite in it (scripts/sanitize.sh) and every
# fuzz target for 20 seconds (scripts/fuzz.sh). The end-to-end tests run the
# binary in private mount namespaces and so need root.
set -e
cd "$(dirname "$0")/.."

if ! ./scripts/check-deps.sh; then
  ./scripts/install-deps.sh
  ./scripts/check-deps.sh
fi
# This build is for the warnings and the tests: without debug information
# its compiles take about a quarter less CPU time and its links far less.
cmake -S . -B build-ci -DKMX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build build-ci -j2
(cd build-ci && ctest --output-on-failure -j2)
./scripts/check-layers.sh
# shellcheck disable=SC2046
clang-format --dry-run -Werror $(find src tests fuzz -name '*.cpp' -o -name '*.h' | sort)
./scripts/sanitize.sh
./scripts/fuzz.sh 20
echo "All tests passed; sources are formatted; sanitizer and fuzz runs clean."
