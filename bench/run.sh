#!/bin/sh
# Runs every benchmark scenario against its baseline in one go and writes the
# table to bench/RESULTS.md. Run on demand, as root (the commands run inside
# the test sandbox, tests/support/run-sandboxed.sh, with a private
# /etc/zon/zon.conf that points DUMP_D at the generated storages).
#
#   bench/run.sh [--runs N] [--only LIST] [--join-mib N] [--import-mib N]
#                [--ftp-mib N] [--small-mib N] [--work DIR] [--build DIR]
#
#   --runs N        timed runs of every command (default 10, after 2 warm-ups;
#                   at most 5 after 1 warm-up for the scenarios that move
#                   large files)
#   --only LIST     run only the scenarios named in the comma-separated LIST
#                   (cost, list, info, du, join, import, ftp-list, ftp-get,
#                   ftp-put, ftps-get, ftps-put, sftp-get, sftp-put, ftp-rtt;
#                   ftp names ftp-list, ftp-get and ftp-put, ftps names
#                   ftps-get and ftps-put: the same transfers over TLS, sftp
#                   names sftp-get and sftp-put); the table then
#                   goes to standard output only and bench/RESULTS.md is left
#                   alone, except for the section of ftp-rtt, which is
#                   replaced in place when that scenario ran
#   --join-mib N    size of the split backup of the joining scenario
#                   (default 1024; --join-gib N gives it in GiB)
#   --import-mib N  size of the exported backup imported (default 1024)
#   --ftp-mib N     size of the file fetched from and sent to the FTP and
#                   SFTP servers (default 256)
#                   (ftp-rtt makes at most 3 runs of every command, with no
#                   warm-up: at a 50 ms round trip one run takes seconds)
#   --small-mib N   the small size at which joining, importing and the FTP
#                   transfer are run once more for the memory check
#                   (default 10; 0 leaves the check out)
#   --work DIR      where the storages are generated (default: a new
#                   directory under /tmp, removed at the end); generated
#                   files found there from an earlier run are reused
#   --build DIR     build directory (default build-bench); configured with
#                   KMX_BUILD_BENCH=ON and built here
#
# Needs hyperfine, GNU time, curl, python3 with pyftpdlib, tar, gzip and
# perl; ftp-rtt also needs ip, iptables and libnetfilter-queue-dev; sftp-get
# and sftp-put ssh-keygen and sshd (scripts/install-deps.sh installs them
# all).
#
# Times are whole processes measured with hyperfine (median, min, max of the
# runs); peak memory is the maximum resident set size of one run measured
# with GNU time.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--inside" ]; then
  shift
  exec /bin/sh "$repo/bench/scenarios.sh" "$@"
fi

runs=10
only=all
join_mib=1024
import_mib=1024
ftp_mib=256
small_mib=10
work=""
build=$repo/build-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --join-mib) join_mib=$2; shift 2 ;;
    --join-gib) join_mib=$(($2 * 1024)); shift 2 ;;
    --import-mib) import_mib=$2; shift 2 ;;
    --ftp-mib) ftp_mib=$2; shift 2 ;;
    --small-mib) small_mib=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) sed -n '2,37p' "$0" >&2; exit 2 ;;
  esac
done
for name in $(echo "$only" | tr ',' ' '); do
  case "$name" in
    all | cost | list | info | du | join | import | ftp | ftp-list | ftp-get | \
    ftp-put | ftp-rtt | ftps | ftps-get | ftps-put | sftp | sftp-get | \
    sftp-put) ;;
    *) echo "bench/run.sh: unknown scenario '$name'" >&2; exit 2 ;;
  esac
done

[ "$(id -u)" -eq 0 ] || { echo "bench/run.sh: must run as root" >&2; exit 2; }
for tool in hyperfine /usr/bin/time /usr/bin/python3 find curl tar gzip perl; do
  command -v "$tool" >/dev/null ||
    { echo "bench/run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

cmake -S "$repo" -B "$build" -DKMX_BUILD_BENCH=ON -DKMX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target kmx-ras kmx-empty-main
# The delay line of ftp-rtt, made where libnetfilter_queue is installed (the
# scenario reports itself not run otherwise).
if grep -q '^NFQ_FOUND:INTERNAL=1' "$build/CMakeCache.txt"; then
  cmake --build "$build" -j2 --target kmx-nfq-delay
fi
build=$(cd "$build" && pwd)

cleanup=""
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/kmx-bench-XXXXXX)
  cleanup=$work
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
trap '[ -z "$cleanup" ] || rm -rf "$cleanup"' EXIT

# The sandbox root: its etc-zon becomes /etc/zon inside the namespace.
root=$work/root
mkdir -p "$root/etc-zon" "$root/var-zendor" "$root/session" "$root/tmp"
# Kept between runs with the same --work: the sample backup imported by the
# importing scenario is signed with the key made inside this product root.
[ -d "$root/product-root" ] || cp -R "$repo/product-root" "$root/product-root"
: >"$root/etc-zon/.zon.shadow"

# The storages of the listing scenarios, when one of them runs.
case ",$only," in
  *,all,* | *,cost,* | *,list,* | *,info,* | *,du,*) storages="1 1000 10000" ;;
  *) storages="" ;;
esac
for n in $storages; do
  if [ ! -d "$work/s$n" ]; then
    objects=500
    [ "$n" -ge 500 ] || objects=$n
    /usr/bin/python3 "$repo/bench/gen-storage.py" "$work/s$n" "$n" "$objects"
  fi
done

/bin/sh "$repo/tests/support/run-sandboxed.sh" "$root" "$root/session" \
  /bin/sh "$repo/bench/run.sh" --inside "$repo" "$build" "$work" "$root" \
  "$runs" "$only" "$join_mib" "$import_mib" "$ftp_mib" "$small_mib"
