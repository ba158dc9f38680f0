# Shared by the benchmark scenario scripts (sourced, not run).

# Peak resident set size in KiB of one run of the command line "$@" (GNU
# time), its output dropped; fails, saying so, when the command fails.
# Needs $results, the directory of the run's results.
peak_kib() {
  /usr/bin/time -f %M -o "$results/time.out" "$@" >/dev/null 2>&1 || {
    echo "bench: failed: $*" >&2
    return 1
  }
  tail -n 1 "$results/time.out"
}

# Times a transfer row against its baseline and keeps its peak memory:
# hyperfine's runs (at most 5, after one warm-up, the target removed before
# each) go to $results/ROW.json, the peak KiB of both to ROW.mem, the size
# to ROW.size. Sets work_kib to the tool's peak. Uses $runs, $results and
# $mib.
#   measure_transfer ROW TARGET WORK_CMD BASE_CMD
measure_transfer() {
  row=$1
  target=$2
  [ "$runs" -le 5 ] || runs=5
  echo "== $row ($mib MiB)"
  hyperfine -N --style basic --warmup 1 --runs "$runs" \
    --prepare "/bin/sh -c 'rm -f $target; sync'" \
    --export-json "$results/$row.json" "$3" "$4"
  rm -f "$target"
  # shellcheck disable=SC2086
  work_kib=$(peak_kib $3)
  rm -f "$target"
  # shellcheck disable=SC2086
  echo "$work_kib $(peak_kib $4)" >"$results/$row.mem"
  echo "$mib" >"$results/$row.size"
  rm -f "$target"
}
