#!/bin/sh
# Installs the dependencies, builds kmx-ras and its tests with warnings as
# errors in build-ci/, runs every test and checks the source formatting.
# The end-to-end tests run the binary in private mount namespaces and so
# need root.
set -e
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build-ci -DKMX_WERROR=ON
cmake --build build-ci -j2
(cd build-ci && ctest --output-on-failure -j2)
clang-format --dry-run -Werror $(find src tests -name '*.cpp' -o -name '*.h' | sort)
echo "All tests passed; sources are formatted."
