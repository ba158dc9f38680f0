#!/bin/sh
# The importing scenario of bench/run.sh: an exported domain backup of about
# MIB MiB (bench/gen-export.py) is imported into an empty local storage by
# kmx-ras --import-file-as-dump and, as the floor, extracted with
# tar -xzf into a fresh directory. The peak memory of the import is also
# measured for a backup of SMALL-MIB MiB (0: not measured). Run inside the
# sandbox; rewrites /etc/zon/zon.conf.
#
#   import-scenario.sh REPO KMX-RAS WORK ROOT RESULTS RUNS MIB SMALL-MIB
set -eu

. "$(dirname "$0")/common.sh"

repo=$1
bin=$2
work=$3/import
root=$4
results=$5
runs=$6
mib=$7
small_mib=$8
name=backup_1012031530.tgz

# The exported backup of about $1 MiB, made once in $work/m$1.
make_export() {
  if [ ! -f "$work/m$1/$name" ]; then
    mkdir -p "$work/m$1"
    /usr/bin/python3 "$repo/bench/gen-export.py" "$root/product-root" \
      "$work/m$1/$name" "$1"
  fi
}
make_export "$mib"

cat >/etc/zon/zon.conf <<CONF
DUMP_D $work/storage
DUMP_TMP_D $root/tmp
PRODUCT_ROOT_D $root/product-root
CONF

# Empties the destination storage and the extraction directory of tar.
fresh() {
  rm -rf "$work/storage" "$work/tar"
  mkdir "$work/storage" "$work/tar"
}

# Peak KiB of one import of the backup of $1 MiB by kmx-ras, checked: the
# import must succeed and leave the archive's files in the domain's
# directory.
import_peak_kib() {
  fresh
  kib=$(peak_kib "$bin" --import-file-as-dump \
    --dump-file-specification "$work/m$1/$name")
  tar -xzf "$work/m$1/$name" -C "$work/tar"
  for file in "$work/tar"/backup_*; do
    cmp "$file" "$work/storage/domains/example.com/${file##*/}" >&2
  done
  fresh
  echo "$kib"
}

archive=$work/m$mib/$name
work_kib=$(import_peak_kib "$mib")
size=$(du -m "$archive" | cut -f 1)

[ "$runs" -le 5 ] || runs=5
echo "== import ($size MiB exported backup)"
hyperfine -N --style basic --warmup 1 --runs "$runs" \
  --export-json "$results/import.json" \
  --prepare "/bin/sh -c 'rm -rf $work/storage $work/tar; mkdir $work/storage $work/tar; sync'" \
  "$bin --import-file-as-dump --dump-file-specification $archive" \
  "tar -xzf $archive -C $work/tar"
fresh
base_kib=$(peak_kib tar -xzf "$archive" -C "$work/tar")
fresh
echo "$work_kib $base_kib" >"$results/import.mem"
echo "$size" >"$results/import.size"

if [ "$small_mib" -gt 0 ]; then
  make_export "$small_mib" >/dev/null
  echo "$small_mib $mib $(import_peak_kib "$small_mib") $work_kib" \
    >"$results/import.scale"
fi
