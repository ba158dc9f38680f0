#!/bin/sh
# Installs the dependencies, builds kmx-ras and its tests with warnings as
# errors in build-ci/, runs every test and checks the source formatting;
# then runs the whole test suite again in a sanitizer build (build-asan/,
# scripts/sanitize.sh) and every fuzz target for 20 seconds (build-fuzz/,
# scripts/fuzz.sh). The end-to-end tests run the binary in private mount
# namespaces and so need root.
set -e
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build-ci -DKMX_WERROR=ON
cmake --build build-ci -j2
(cd build-ci && ctest --output-on-failure -j2)
clang-format --dry-run -Werror $(find src tests fuzz -name '*.cpp' -o -name '*.h' | sort)
./scripts/sanitize.sh
./scripts/fuzz.sh 20
echo "All tests passed; sources are formatted; sanitizer and fuzz runs clean."
