#!/bin/sh
# The scenarios of bench/run.sh, run inside the sandbox (its /etc/zon is the
# benchmark's own). Not meant to be run directly.
#
#   scenarios.sh REPO BUILD WORK ROOT RUNS ONLY JOIN-MIB IMPORT-MIB FTP-MIB
#                SMALL-MIB
set -eu

. "$(dirname "$0")/common.sh"

repo=$1
build=$2
work=$3
root=$4
runs=$5
only=$6
join_mib=$7
import_mib=$8
ftp_mib=$9
small_mib=${10}

bin=$build/kmx-ras
empty=$build/kmx-empty-main
results=$work/results
rm -rf "$results"
mkdir -p "$results"

# True when the scenario NAME is to run (ONLY is "all" or names it).
selected() {
  case ",$only," in
    *,all,* | *,"$1",*) return 0 ;;
    *,ftp,*) case "$1" in ftp-list | ftp-get | ftp-put) return 0 ;; esac ;;
    *,ftps,*) case "$1" in ftps-get | ftps-put) return 0 ;; esac ;;
    *,sftp,*) case "$1" in sftp-get | sftp-put) return 0 ;; esac ;;
  esac
  return 1
}

# Points the panel configuration at the storage DIR.
use_storage() {
  cat >/etc/zon/zon.conf <<CONF
DUMP_D $1
DUMP_TMP_D $root/tmp
PRODUCT_ROOT_D $root/product-root
CONF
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

if selected cost; then
  use_storage "$work/s1"
  measure cost "$bin --get-dumps-storage-credentials" "$empty"
fi

if selected list; then
  for n in 1000 10000; do
    use_storage "$work/s$n"
    measure "list$n" "$bin --get-dump-list" \
      "/bin/sh $repo/bench/list-baseline.sh $work/s$n"
  done
fi

if selected info; then
  use_storage "$work/s10000"
  big_xml=resellers/r0/$(last_backup "$work/s10000")
  "$bin" --get-dump-info --dump-file-specification "$big_xml" \
    >"$results/info10000.xml"
  use_storage "$work/s1"
  small_xml=resellers/r0/$(last_backup "$work/s1")
  echo "== info (big: $big_xml, small: $small_xml)"
  # Both commands read the same configuration file, so the two storages are
  # timed one after the other and put together by the report.
  hyperfine -N --style basic --warmup 2 --runs "$runs" \
    --export-json "$results/info-small.json" \
    "$bin --get-dump-info --dump-file-specification $small_xml"
  small_mem=$(peak_kib "$bin" --get-dump-info --dump-file-specification \
    "$small_xml")
  use_storage "$work/s10000"
  hyperfine -N --style basic --warmup 2 --runs "$runs" \
    --export-json "$results/info-big.json" \
    "$bin --get-dump-info --dump-file-specification $big_xml"
  big_mem=$(peak_kib "$bin" --get-dump-info --dump-file-specification "$big_xml")
  echo "$big_mem $small_mem" >"$results/info.mem"
fi

if selected du; then
  use_storage "$work/s10000"
  guid=$(ls "$work/s10000/.discovered" | grep '_d0\.example$' |
    sed 's/_d0\.example$//')
  "$bin" --get-domain-dumps-disc-usage --domain-guid "$guid" \
    >"$results/du.out"
  measure du "$bin --get-domain-dumps-disc-usage --domain-guid $guid" \
    "/bin/sh $repo/bench/list-baseline.sh $work/s10000"
fi

# Joining: an exported backup split into 10 parts, joined local to local.
if selected join; then
  /bin/sh "$repo/bench/join-scenario.sh" "$bin" "$work" "$results" \
    "$runs" "$join_mib" "$small_mib" ||
    echo "joining: failed (see the run's output)" >"$results/join.skipped"
fi

# Importing: a generated exported backup into an empty storage.
if selected import; then
  /bin/sh "$repo/bench/import-scenario.sh" "$repo" "$bin" "$work" "$root" \
    "$results" "$runs" "$import_mib" "$small_mib" ||
    echo "importing: failed (see the run's output)" \
      >"$results/import.skipped"
fi

# FTP: listing and transfers against pyftpdlib on 127.0.0.1.
ftp=""
selected ftp-list && ftp="$ftp list"
selected ftp-get && ftp="$ftp get"
selected ftp-put && ftp="$ftp put"
if [ -n "$ftp" ]; then
  mkdir -p "$work/ftp/local"
  use_storage "$work/ftp/local"
  /bin/sh "$repo/bench/ftp-scenario.sh" "$repo" "$bin" "$work" "$results" \
    "$runs" "$ftp_mib" "$small_mib" $ftp ||
    for id in $ftp; do
      [ -f "$results/ftp-$id.json" ] ||
        echo "FTP: failed (see the run's output)" >"$results/ftp-$id.skipped"
    done
fi

# FTP over TLS: the same transfers, the server requiring TLS.
ftps=""
selected ftps-get && ftps="$ftps get"
selected ftps-put && ftps="$ftps put"
if [ -n "$ftps" ]; then
  mkdir -p "$work/ftp/local"
  use_storage "$work/ftp/local"
  KMX_BENCH_FTP_TLS=1 /bin/sh "$repo/bench/ftp-scenario.sh" "$repo" "$bin" \
    "$work" "$results" "$runs" "$ftp_mib" "$small_mib" $ftps ||
    for id in $ftps; do
      [ -f "$results/ftps-$id.json" ] ||
        echo "FTPS: failed (see the run's output)" >"$results/ftps-$id.skipped"
    done
fi

# SFTP: transfers against OpenSSH's sshd on 127.0.0.1.
sftp=""
selected sftp-get && sftp="$sftp get"
selected sftp-put && sftp="$sftp put"
if [ -n "$sftp" ]; then
  mkdir -p "$work/sftp/local"
  use_storage "$work/sftp/local"
  # shellcheck disable=SC2086
  /bin/sh "$repo/bench/sftp-scenario.sh" "$repo" "$bin" "$work" "$results" \
    "$runs" "$ftp_mib" $sftp ||
    for id in $sftp; do
      [ -f "$results/sftp-$id.json" ] ||
        echo "SFTP: failed (see the run's output)" >"$results/sftp-$id.skipped"
    done
fi

# Round trips: every FTP operation at a 50 ms round trip, against ftplib.
if selected ftp-rtt; then
  rtt_runs=$runs
  [ "$rtt_runs" -le 3 ] || rtt_runs=3
  /bin/sh "$repo/bench/ftp-rtt-scenario.sh" "$repo" "$bin" \
    "$build/kmx-nfq-delay" "$work" "$root" "$results" "$rtt_runs" ||
    echo "failed (see the run's output)" >"$results/ftp-rtt.skipped"
fi

output=$repo/bench/RESULTS.md
[ "$only" = all ] || output=-
/usr/bin/python3 "$repo/bench/report.py" "$results" "$output"
