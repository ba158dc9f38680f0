# Sourced by bench/ftp-scenario.sh for its FTP over TLS runs: starts the
# pure-ftpd unpacked beside the tests (scripts/install-ftp-servers.sh) on a
# free loopback port, serving $user (a virtual user whose root is $home)
# and requiring TLS for the login and every data connection (-Y 3), with a
# self-signed certificate for 127.0.0.1 made in $work. Sets server_pid,
# port and curl_tls (the options that make curl do the same), and names
# the certificate in FTPS_CA_FILE of the sandbox's panel configuration.
# (pyftpdlib's TLS handler does not serve curl with Debian 12's pyOpenSSL.)

start_ftps_server() {
  servers=$repo/tests/servers/root
  if [ ! -x "$servers/usr/sbin/pure-ftpd" ]; then
    echo "bench: $servers/usr/sbin/pure-ftpd is missing" \
      "(scripts/install-ftp-servers.sh)" >&2
    exit 1
  fi
  libs=$servers/usr/lib/x86_64-linux-gnu:$servers/lib/x86_64-linux-gnu
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/tls.key" \
    -out "$work/tls.crt" 2>/dev/null
  cat "$work/tls.key" "$work/tls.crt" >"$work/tls.pem"
  chmod 600 "$work/tls.key" "$work/tls.pem"
  # A uid of its own (pure-ftpd refuses those below 1000) that owns the
  # served tree, so that uploads can be written.
  uid=42480
  chown -R "$uid" "$home"
  echo "$user:$(openssl passwd -6 "$password"):$uid:65534::$home/./::::::::::::" \
    >"$work/pure.passwd"
  LD_LIBRARY_PATH=$libs "$servers/usr/bin/pure-pw" mkdb "$work/pure.pdb" \
    -f "$work/pure.passwd" >/dev/null
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket()
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  LD_LIBRARY_PATH=$libs "$servers/usr/sbin/pure-ftpd" -S "127.0.0.1,$port" \
    -l "puredb:$work/pure.pdb" -E -A -u 1000 -H -c 50 -Y 3 \
    -2 "$work/tls.pem" >>"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    /usr/bin/python3 -c 'import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' \
      "$port" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$server_pid" 2>/dev/null || port=""
  curl_tls="--ssl-reqd --tls-max 1.2 --cacert $work/tls.crt"
  echo "FTPS_CA_FILE $work/tls.crt" >>/etc/zon/zon.conf
}
