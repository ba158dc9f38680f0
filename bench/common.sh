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
