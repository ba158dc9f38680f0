#!/bin/sh
# The joining scenario of bench/run.sh: an exported backup of JOIN-GIB GiB
# split into 10 parts (FILE, FILE1, ..., FILE9) is joined into one file,
# local storage to local storage, by kmx-ras --export-file-as-file and, as
# the floor, by cat. Not meant to be run directly.
#
#   join-scenario.sh KMX-RAS WORK RESULTS RUNS JOIN-GIB
set -eu

bin=$1
dir=$2/join
results=$3
runs=$4
gib=$5
name=backup_1012031530.tgz

mkdir -p "$dir/src" "$dir/dst"
part_mib=$((gib * 1024 / 10))
if [ ! -f "$dir/src/${name}9" ]; then
  rm -f "$dir/src/$name"*
  for i in 0 1 2 3 4 5 6 7 8 9; do
    part=$dir/src/$name
    [ "$i" -eq 0 ] || part=$part$i
    head -c "${part_mib}M" /dev/urandom >"$part"
  done
fi
parts=""
for i in "" 1 2 3 4 5 6 7 8 9; do parts="$parts $dir/src/$name$i"; done
out=$dir/dst/joined.tgz

# One checked run: the joined file must be the parts end to end.
rm -f "$out"
"$bin" --export-file-as-file --file-from "$dir/src/$name" --file-to "$out"
# shellcheck disable=SC2086
cat $parts | cmp - "$out"

[ "$runs" -le 5 ] || runs=5
echo "== join ($gib GiB in 10 parts)"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare "rm -f $out" \
  --export-json "$results/join.json" \
  "$bin --export-file-as-file --file-from $dir/src/$name --file-to $out" \
  "cat $parts >$out"
rm -f "$out"
work_kib=$(/usr/bin/time -f %M "$bin" --export-file-as-file \
  --file-from "$dir/src/$name" --file-to "$out" 2>&1 >/dev/null | tail -n 1)
rm -f "$out"
# shellcheck disable=SC2086
base_kib=$(/usr/bin/time -f %M sh -c "cat $parts >$out" 2>&1 | tail -n 1)
rm -f "$out"
echo "$work_kib $base_kib" >"$results/join.mem"
