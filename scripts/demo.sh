#!/bin/sh
# Installs the dependencies, builds kmx-ras, generates the sample dump
# storage (scripts/make-sample-storage.sh, from samples/src/) in a temporary
# directory and runs kmx-ras on it inside the test sandbox (a private mount
# namespace with its own /etc/zon/zon.conf), so the machine's panel files
# are never read or changed.
#
#   ./scripts/demo.sh                  the storage root, the list of every
#                                      backup and the information of one
#   ./scripts/demo.sh ARGUMENT...      kmx-ras with these arguments
set -e
cd "$(dirname "$0")/.."
repo=$PWD
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

./scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j2 --target kmx-ras

root=$(mktemp -d /tmp/kmx-demo-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/etc-zon" "$root/var-zendor" "$root/tmp" "$root/session"
cp -R product-root "$root/product-root"
# The signed samples are signed with the key of this product root copy.
./scripts/make-sample-storage.sh --product-root "$root/product-root" \
  "$root/storage"
cat >"$root/etc-zon/zon.conf" <<CONF
DUMP_D $root/storage
DUMP_TMP_D $root/tmp
PRODUCT_ROOT_D $root/product-root
CONF
: >"$root/etc-zon/.zon.shadow"

run() {
  echo "\$ kmx-ras $*"
  code=0
  $SUDO /bin/sh tests/support/run-sandboxed.sh "$root" "$root/session" \
    "$repo/build/kmx-ras" "$@" || code=$?
  echo "(exit code $code)"
  echo
}

if [ $# -gt 0 ]; then
  run "$@"
else
  run --get-dumps-storage-credentials
  run --get-dump-list
  run --get-dump-info --dump-file-specification \
    resellers/rsl1/backup_info_1102151200.xml
fi
echo "Log of the runs ($root/session/migration.log):"
cat "$root/session/migration.log"
