#!/bin/sh
# The round-trip scenario of bench/run.sh (ftp-rtt): every FTP operation of
# kmx-ras against a minimal ftplib client (bench/rtt-ftplib.py) with a 50 ms
# round trip between client and server. The kernel has no netem, so the
# delay comes from a network namespace made here: loopback only (MTU 1500),
# an iptables NFQUEUE rule on everything that arrives on it, and the delay
# line kmx-nfq-delay (bench/nfq_delay.cpp) holding each queued packet for
# half the round trip. Client and server both run inside the namespace
# (bench/ftp-rtt.py does the runs); the namespace and the delay line are
# removed at the end, also on failure. Run inside the test sandbox; not
# meant to be run directly.
#
#   ftp-rtt-scenario.sh REPO KMX-RAS KMX-NFQ-DELAY WORK ROOT RESULTS RUNS
set -eu

repo=$1
bin=$2
delayer=$3
work=$4
root=$5
results=$6
runs=$7
half_ms=25
queue=7
ns=kmx-rtt-$$

fail() {
  echo "bench: ftp-rtt: $*" >&2
  exit 1
}

for tool in ip iptables; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done
[ -x "$delayer" ] ||
  fail "$delayer was not built (libnetfilter-queue-dev, scripts/install-deps.sh)"

delay_pid=""
cleanup() {
  if [ -n "$delay_pid" ]; then
    kill "$delay_pid" 2>/dev/null || true
    wait "$delay_pid" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$ns"
ip netns exec "$ns" ip link set lo mtu 1500 up
ip netns exec "$ns" iptables -t raw -A PREROUTING -i lo -j NFQUEUE \
  --queue-num "$queue"
mkdir -p "$work/rtt"
ip netns exec "$ns" "$delayer" "$queue" "$half_ms" >"$work/rtt/delay.out" \
  2>&1 &
delay_pid=$!
for _ in $(seq 1 50); do
  grep -q '^READY$' "$work/rtt/delay.out" && break
  kill -0 "$delay_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^READY$' "$work/rtt/delay.out" ||
  fail "the delay line did not start: $(cat "$work/rtt/delay.out")"

ip netns exec "$ns" /usr/bin/python3 "$repo/bench/ftp-rtt.py" "$repo" "$bin" \
  "$work" "$root" "$results" "$runs" "$((2 * half_ms))"
kill -0 "$delay_pid" 2>/dev/null || fail "the delay line stopped during the run"
