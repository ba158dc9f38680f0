#!/bin/sh
# The scenarios of bench/run.sh, run inside the sandbox (its /etc/zon is the
# benchmark's own). Not meant to be run directly.
#
#   scenarios.sh REPO BUILD WORK ROOT RUNS JOIN-GIB
set -eu

repo=$1
build=$2
work=$3
root=$4
runs=$5
join_gib=$6

bin=$build/kmx-ras
empty=$build/kmx-empty-main
results=$work/results
rm -rf "$results"
mkdir -p "$results"

# Points the panel configuration at the storage DIR.
use_storage() {
  cat >/etc/zon/zon.conf <<CONF
DUMP_D $1
DUMP_TMP_D $root/tmp
PRODUCT_ROOT_D $root/product-root
CONF
}

# Peak resident set size in KiB of one run of the command line "$@".
peak_kib() {
  /usr/bin/time -f %M -o "$results/time.out" "$@" >/dev/null 2>&1 || {
    echo "bench: failed: $*" >&2
    return 1
  }
  tail -n 1 "$results/time.out"
}

# ID WORK BASELINE: times both command lines (run without a shell) and
# records their peak memory.
measure() {
  id=$1
  echo "== $id"
  hyperfine -N --style basic --warmup 2 --runs "$runs" \
    --export-json "$results/$id.json" "$2" "$3"
  # shellcheck disable=SC2086
  echo "$(peak_kib $2) $(peak_kib $3)" >"$results/$id.mem"
}

# The last backup with a label of its own in the first reseller's directory.
last_backup() {
  ls "$1/resellers/r0" | grep '^backup_info_11[0-9]*\.xml$' | tail -n 1
}

use_storage "$work/s1"
measure cost "$bin --get-dumps-storage-credentials" "$empty"

for n in 1000 10000; do
  use_storage "$work/s$n"
  measure "list$n" "$bin --get-dump-list" \
    "/bin/sh $repo/bench/list-baseline.sh $work/s$n"
done

use_storage "$work/s10000"
spec=resellers/r0/$(last_backup "$work/s10000")
"$bin" --get-dump-info --dump-file-specification "$spec" >"$results/info10000.xml"
use_storage "$work/s1"
spec1=resellers/r0/$(last_backup "$work/s1")
echo "== info (big: $spec, small: $spec1)"
# Both commands read the same configuration file, so the two storages are
# timed one after the other and put together by the report.
hyperfine -N --style basic --warmup 2 --runs "$runs" \
  --export-json "$results/info-small.json" \
  "$bin --get-dump-info --dump-file-specification $spec1"
small_mem=$(peak_kib "$bin" --get-dump-info --dump-file-specification "$spec1")
use_storage "$work/s10000"
hyperfine -N --style basic --warmup 2 --runs "$runs" \
  --export-json "$results/info-big.json" \
  "$bin --get-dump-info --dump-file-specification $spec"
big_mem=$(peak_kib "$bin" --get-dump-info --dump-file-specification "$spec")
echo "$big_mem $small_mem" >"$results/info.mem"

guid=$(ls "$work/s10000/.discovered" | grep '_d0\.example$' | sed 's/_d0\.example$//')
"$bin" --get-domain-dumps-disc-usage --domain-guid "$guid" >"$results/du.out"
measure du "$bin --get-domain-dumps-disc-usage --domain-guid $guid" \
  "/bin/sh $repo/bench/list-baseline.sh $work/s10000"

# Joining: an exported backup split into 10 parts, joined local to local.
if "$bin" 2>&1 | grep -q 'export-file-as-file'; then
  /bin/sh "$repo/bench/join-scenario.sh" "$bin" "$work" "$results" \
    "$runs" "$join_gib" || echo "joining: not measured (see above)" \
    >"$results/join.skipped"
else
  echo "kmx-ras has no --export-file-as-file" >"$results/join.skipped"
fi

# Importing: the sample storage's exported server backup into an empty
# storage.
/bin/sh "$repo/bench/import-scenario.sh" "$repo" "$bin" "$work" "$root" \
  "$results" "$runs" || echo "importing: not measured (see above)" \
  >"$results/import.skipped"

/usr/bin/python3 "$repo/bench/report.py" "$results" "$repo/bench/RESULTS.md"
