#!/bin/sh
# The SFTP scenarios of bench/run.sh, against OpenSSH's sshd (internal-sftp)
# on 127.0.0.1 with host key, configuration and user of its own, started
# here in a private mount namespace (where copies of /etc/passwd and
# /etc/shadow that hold the user are bound over the real ones) and stopped
# by its pid at the end; the machine's own ssh service is never used:
#
#   get   kmx-ras --export-file-as-file of an exported backup of MIB MiB
#         from the server into a local storage, against a curl download of
#         the same file;
#   put   kmx-ras --export-file-as-file of an exported backup of MIB MiB
#         from a local storage to the server, against curl -T of the same
#         file.
#
# Both sides log in with a password and check the server's host key: kmx-ras
# against the known-hosts file that DUMP_SFTP_KNOWN_HOSTS names in the
# sandbox's zon.conf, curl against the key's SHA-256 (--hostpubsha256). Not
# meant to be run directly.
#
#   sftp-scenario.sh REPO KMX-RAS WORK RESULTS RUNS MIB get|put...
set -eu

. "$(dirname "$0")/common.sh"

repo=$1
bin=$2
base=$3
work=$base/sftp
results=$4
runs=$5
mib=$6
shift 6

user=kmxbench
password=bench-secret
home=$work/home
mkdir -p "$home/get" "$home/put" "$work/dst" "$work/src"
# The server's user must reach its home below the work directory.
chmod o+x "$base" "$work"

sshd=$repo/tests/servers/root/usr/sbin/sshd
[ -x "$sshd" ] || sshd=/usr/sbin/sshd
for program in "$sshd" /usr/bin/ssh-keygen /usr/bin/unshare /usr/bin/openssl; do
  [ -x "$program" ] || {
    echo "bench: $program is missing (scripts/install-deps.sh)" >&2
    exit 1
  }
done

[ -f "$work/host_key" ] || ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
uid=42480
while getent passwd "$uid" >/dev/null; do uid=$((uid + 1)); done
chown -R "$uid:65534" "$home"
{
  cat /etc/passwd
  grep -q '^sshd:' /etc/passwd ||
    echo "sshd:x:65534:65534::/run/sshd:/usr/sbin/nologin"
  echo "$user:x:$uid:65534::$home:/bin/sh"
} >"$work/passwd"
{
  cat /etc/shadow
  echo "$user:$(openssl passwd -6 "$password"):19000:0:99999:7:::"
} >"$work/shadow"
chmod 600 "$work/shadow"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<CONF
ListenAddress 127.0.0.1:$port
HostKey $work/host_key
PidFile none
UsePAM no
StrictModes no
PermitRootLogin no
AllowUsers $user
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
CONF
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" \
  >"$work/known_hosts"
echo "DUMP_SFTP_KNOWN_HOSTS $work/known_hosts" >>/etc/zon/zon.conf
host_sha256=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" |
  sed 's/^[0-9]* SHA256:\([^ ]*\) .*/\1/')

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

root=$repo/tests/servers/root
LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu:$root/lib/x86_64-linux-gnu \
  unshare --mount --propagation private -- /bin/sh -c '
    mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/shadow &&
    mount -t tmpfs -o mode=0755 kmx-sshd /run && mkdir -m 0755 /run/sshd &&
    exec "$4" -D -e -f "$3"' sh "$work/passwd" "$work/shadow" \
  "$work/sshd_config" "$sshd" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" \
    2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$server_pid" 2>/dev/null || {
  echo "bench: sshd did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
}
url=sftp://127.0.0.1:$port/~
login_url=sftp://$user@127.0.0.1:$port
curl_auth="-u $user:$password --hostpubsha256 $host_sha256"
export DUMP_STORAGE_PASSWD="$password" DUMP_STORAGE_PASSWD_SRC="$password" \
  DUMP_STORAGE_PASSWD_DST="$password"

for what in "$@"; do
  case "$what" in
    get)
      file=$home/get/backup_${mib}_1012031530.tgz
      [ -f "$file" ] || head -c "${mib}M" /dev/urandom >"$file"
      chown "$uid:65534" "$file"
      out=$work/dst/backup_1012031530.tgz
      work_cmd="$bin --export-file-as-file --file-from $login_url/get/backup_${mib}_1012031530.tgz --file-to $out"
      base_cmd="curl -s $curl_auth -o $out $url/get/backup_${mib}_1012031530.tgz"
      rm -f "$out"
      $work_cmd
      cmp "$file" "$out"
      rm -f "$out"
      # shellcheck disable=SC2086
      curl -s $curl_auth -o "$out" "$url/get/backup_${mib}_1012031530.tgz"
      cmp "$file" "$out"
      measure_transfer "sftp-get" "$out" "$work_cmd" "$base_cmd"
      ;;
    put)
      put=$home/put/backup_1012031530.tgz
      src=$work/src/backup_${mib}_1012031530.tgz
      [ -f "$src" ] || head -c "${mib}M" /dev/urandom >"$src"
      work_cmd="$bin --export-file-as-file --file-from $src --file-to $login_url/put/backup_1012031530.tgz"
      base_cmd="curl -s $curl_auth -T $src $url/put/backup_1012031530.tgz"
      rm -f "$put"
      $work_cmd
      cmp "$src" "$put"
      rm -f "$put"
      # The export refuses a destination that exists: each run starts
      # without it.
      measure_transfer "sftp-put" "$put" "$work_cmd" "$base_cmd"
      ;;
  esac
done
