#!/bin/sh
# The joining scenario of bench/run.sh: an exported backup of MIB MiB split
# into 10 parts (FILE, FILE1, ..., FILE9) is joined into one file, local
# storage to local storage, by kmx-ras --export-file-as-file and, as the
# floor, by cat. The peak memory of the join is also measured for a backup
# of SMALL-MIB MiB (0: not measured), to show that it does not grow with the
# size of the file. Not meant to be run directly.
#
#   join-scenario.sh KMX-RAS WORK RESULTS RUNS MIB SMALL-MIB
set -eu

. "$(dirname "$0")/common.sh"

bin=$1
work=$2/join
results=$3
runs=$4
mib=$5
small_mib=$6
name=backup_1012031530.tgz

# The parts of a backup of $1 MiB, made once in $work/m$1/src.
make_parts() {
  src=$work/m$1/src
  mkdir -p "$src" "$work/m$1/dst"
  [ ! -f "$src/${name}9" ] || return 0
  rm -f "$src/$name"*
  part_kib=$(($1 * 1024 / 10))
  for i in "" 1 2 3 4 5 6 7 8 9; do
    head -c "${part_kib}K" /dev/urandom >"$src/$name$i"
  done
}

# The parts of the backup of $1 MiB, in order, separated by blanks.
parts_of() {
  for i in "" 1 2 3 4 5 6 7 8 9; do printf ' %s' "$work/m$1/src/$name$i"; done
}

# Peak KiB of one join of the backup of $1 MiB by kmx-ras; the result is
# checked against the parts.
join_peak_kib() {
  out=$work/m$1/dst/joined.tgz
  rm -f "$out"
  kib=$(peak_kib "$bin" --export-file-as-file \
    --file-from "$work/m$1/src/$name" --file-to "$out")
  # shellcheck disable=SC2046
  cat $(parts_of "$1") | cmp - "$out" >&2
  rm -f "$out"
  echo "$kib"
}

make_parts "$mib"
parts=$(parts_of "$mib")
out=$work/m$mib/dst/joined.tgz
src=$work/m$mib/src/$name

[ "$runs" -le 5 ] || runs=5
echo "== join ($mib MiB in 10 parts)"
hyperfine --style basic --warmup 1 --runs "$runs" \
  --prepare "rm -f $out; sync" --export-json "$results/join.json" \
  "$bin --export-file-as-file --file-from $src --file-to $out" \
  "cat $parts >$out"
work_kib=$(join_peak_kib "$mib")
base_kib=$(peak_kib sh -c "cat $parts >$out")
rm -f "$out"
echo "$work_kib $base_kib" >"$results/join.mem"
echo "$mib" >"$results/join.size"

if [ "$small_mib" -gt 0 ]; then
  make_parts "$small_mib"
  echo "$small_mib $mib $(join_peak_kib "$small_mib") $work_kib" \
    >"$results/join.scale"
fi
