#!/bin/sh
# The FTP scenarios of bench/run.sh, against the test suite's pyftpdlib
# server (tests/support/ftp_server.py) on 127.0.0.1, started here and
# stopped by its pid at the end:
#
#   list  kmx-ras --get-ftp-dump-list over a directory of 5,000 exported
#         backup files, against curl --list-only of the same directory;
#   get   kmx-ras --export-file-as-file of an exported backup of MIB MiB
#         from the server into a local storage, against a curl download of
#         the same file; the peak memory is also measured for a file of
#         SMALL-MIB MiB (0: not measured);
#   put   kmx-ras --export-file-as-file of an exported backup of MIB MiB
#         from a local storage to the server, against curl -T of the same
#         file; the peak memory is also measured for SMALL-MIB MiB.
#
# Both sides use passive mode. kmx-ras takes the password from its
# environment variables. With KMX_BENCH_FTP_TLS=1 in the environment the
# server requires FTP over TLS (explicit, AUTH TLS) for the login and the
# data, with a certificate made here; kmx-ras gets an ftps:// address and
# FTPS_CA_FILE, curl --ssl-reqd and --cacert, and the results are named
# ftps-* instead of ftp-*; the server is then pure-ftpd
# (bench/ftps-server.sh). Not meant to be run directly.
#
#   ftp-scenario.sh REPO KMX-RAS WORK RESULTS RUNS MIB SMALL-MIB
#                   list|get|put...
set -eu

. "$(dirname "$0")/common.sh"

repo=$1
bin=$2
work=$3/ftp
results=$4
runs=$5
mib=$6
small_mib=$7
shift 7

tls=${KMX_BENCH_FTP_TLS:-}
id=ftp
[ -z "$tls" ] || id=ftps
user=bench
password=bench-secret
home=$work/home
mkdir -p "$home/dumps" "$home/get" "$home/put" "$work/dst" "$work/src"

# 5,000 small files named as exported backups are: backup names with a date
# label, single files and the first parts of split ones.
if [ ! -f "$work/dumps.complete" ]; then
  /usr/bin/python3 - "$home/dumps" <<'PY'
import datetime, os, sys
out = sys.argv[1]
start = datetime.datetime(2011, 1, 1)
for n in range(5000):
    kind = ("backup", "backup_d%d.example" % (n % 450), "backup_c%d" % (n % 40),
            "backup_r%d" % (n % 10))[n % 4]
    label = (start + datetime.timedelta(minutes=97 * n)).strftime("%y%m%d%H%M")
    name = "%s_%s.%s" % (kind, label, "tar" if n % 5 == 0 else "tgz")
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\x1f\x8b" + bytes(n % 200))
PY
  : >"$work/dumps.complete"
fi
[ "$(ls "$home/dumps" | wc -l)" -eq 5000 ]

# An exported backup of $1 MiB in the server's directory get/.
make_file() {
  file=$home/get/backup_$1_1012031530.tgz
  [ -f "$file" ] || head -c "${1}M" /dev/urandom >"$file"
}

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
trap 'stop_server; exit 1' INT TERM

curl_tls=""
if [ -n "$tls" ]; then
  . "$repo/bench/ftps-server.sh"
  start_ftps_server
else
rm -f "$work/server.out"
/usr/bin/python3 "$repo/tests/support/ftp_server.py" --home "$home" \
  --user "$user" --password "$password" --log "$work/server.log" \
  >"$work/server.out" 2>>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/server.out")
  [ -z "$port" ] || break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
fi
if [ -z "$port" ]; then
  echo "bench: the FTP server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
url=ftp://127.0.0.1:$port
login_url=$id://$user@127.0.0.1:$port
export DUMP_STORAGE_PASSWD="$password" DUMP_STORAGE_PASSWD_SRC="$password" \
  DUMP_STORAGE_PASSWD_DST="$password"


for what in "$@"; do
  case "$what" in
    list)
      work_cmd="$bin --get-ftp-dump-list --use-ftp-passive-mode --dump-storage $login_url/dumps"
      base_cmd="curl -s --list-only -u $user:$password $url/dumps/"
      # One checked run: every file is listed.
      count=$($work_cmd | grep -c '<dump ' || true)
      [ "$count" -eq 5000 ] || {
        echo "bench: --get-ftp-dump-list listed $count of 5000 files" >&2
        exit 1
      }
      echo "== $id-list (5,000 files)"
      hyperfine -N --style basic --warmup 2 --runs "$runs" \
        --export-json "$results/$id-list.json" "$work_cmd" "$base_cmd"
      # shellcheck disable=SC2086
      work_kib=$(peak_kib $work_cmd)
      # shellcheck disable=SC2086
      echo "$work_kib $(peak_kib $base_cmd)" >"$results/$id-list.mem"
      # kmx-ras needs the sizes and dates of the long listing (LIST), which
      # costs the server far more than the names of NLST: the same curl
      # with LIST is the like-for-like floor.
      long_cmd="curl -s $curl_tls -u $user:$password $url/dumps/"
      echo "== $id-list-long (5,000 files, curl with LIST)"
      hyperfine -N --style basic --warmup 2 --runs "$runs" \
        --export-json "$results/$id-list-long.json" "$work_cmd" "$long_cmd"
      # shellcheck disable=SC2086
      echo "$work_kib $(peak_kib $long_cmd)" >"$results/$id-list-long.mem"
      ;;
    get)
      out=$work/dst/backup_1012031530.tgz
      # Command lines fetching the file of $1 MiB.
      get_cmd() {
        echo "$bin --export-file-as-file --use-ftp-passive-mode" \
          "--file-from $login_url/get/backup_$1_1012031530.tgz --file-to $out"
      }
      make_file "$mib"
      work_cmd=$(get_cmd "$mib")
      base_cmd="curl -s $curl_tls -u $user:$password -o $out $url/get/backup_${mib}_1012031530.tgz"
      rm -f "$out"
      $work_cmd
      cmp "$home/get/backup_${mib}_1012031530.tgz" "$out"
      rm -f "$out"
      measure_transfer "$id-get" "$out" "$work_cmd" "$base_cmd"
      if [ "$small_mib" -gt 0 ]; then
        make_file "$small_mib"
        # shellcheck disable=SC2046
        small_kib=$(peak_kib $(get_cmd "$small_mib"))
        cmp "$home/get/backup_${small_mib}_1012031530.tgz" "$out"
        rm -f "$out"
        echo "$small_mib $mib $small_kib $work_kib" >"$results/$id-get.scale"
      fi
      ;;
    put)
      put=$home/put/backup_1012031530.tgz
      # The file of $1 MiB in the local storage, sent by both sides.
      local_file() {
        file=$work/src/backup_$1_1012031530.tgz
        [ -f "$file" ] || head -c "${1}M" /dev/urandom >"$file"
        echo "$file"
      }
      put_cmd() {
        echo "$bin --export-file-as-file --use-ftp-passive-mode" \
          "--file-from $(local_file "$1") --file-to $login_url/put/backup_1012031530.tgz"
      }
      work_cmd=$(put_cmd "$mib")
      base_cmd="curl -s $curl_tls -u $user:$password -T $(local_file "$mib") $url/put/backup_1012031530.tgz"
      rm -f "$put"
      $work_cmd
      cmp "$(local_file "$mib")" "$put"
      rm -f "$put"
      # The export refuses a destination that exists: each run starts
      # without it.
      measure_transfer "$id-put" "$put" "$work_cmd" "$base_cmd"
      if [ "$small_mib" -gt 0 ]; then
        # shellcheck disable=SC2046
        small_kib=$(peak_kib $(put_cmd "$small_mib"))
        cmp "$(local_file "$small_mib")" "$put"
        rm -f "$put"
        echo "$small_mib $mib $small_kib $work_kib" >"$results/$id-put.scale"
      fi
      ;;
  esac
done
