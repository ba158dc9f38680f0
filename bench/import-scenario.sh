#!/bin/sh
# The importing scenario of bench/run.sh: the exported server backup of the
# sample storage (scripts/make-sample-storage.sh) imported into an empty
# local storage by kmx-ras --import-file-as-dump and, as the floor,
# extracted with tar. Run inside the sandbox; rewrites /etc/zon/zon.conf.
#
#   import-scenario.sh REPO KMX-RAS WORK ROOT RESULTS RUNS
set -eu

repo=$1
bin=$2
dir=$3/import
root=$4
results=$5
runs=$6

if [ ! -f "$dir/sample/exported/backup_1012031530.tgz" ]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  "$repo/scripts/make-sample-storage.sh" --product-root "$root/product-root" \
    "$dir/sample" >/dev/null
fi
archive=$dir/sample/exported/backup_1012031530.tgz
cat >/etc/zon/zon.conf <<CONF
DUMP_D $dir/storage
DUMP_TMP_D $root/tmp
PRODUCT_ROOT_D $root/product-root
CONF

# One checked run: the import must succeed.
rm -rf "$dir/storage" && mkdir "$dir/storage"
"$bin" --import-file-as-dump --dump-file-specification "$archive" >/dev/null

echo "== import"
hyperfine --style basic --warmup 2 --runs "$runs" \
  --export-json "$results/import.json" \
  --prepare "rm -rf $dir/storage $dir/tar && mkdir $dir/storage $dir/tar" \
  "$bin --import-file-as-dump --dump-file-specification $archive" \
  "tar -xzf $archive -C $dir/tar"
rm -rf "$dir/storage" "$dir/tar" && mkdir "$dir/storage" "$dir/tar"
work_kib=$(/usr/bin/time -f %M "$bin" --import-file-as-dump \
  --dump-file-specification "$archive" 2>&1 >/dev/null | tail -n 1)
base_kib=$(/usr/bin/time -f %M tar -xzf "$archive" -C "$dir/tar" 2>&1 |
  tail -n 1)
echo "$work_kib $base_kib" >"$results/import.mem"
