#!/bin/sh
# Unpacks the proftpd and pure-ftpd programs into tests/servers/root for the
# FTP tests, and OpenSSH's sshd for the SFTP tests (installing openssh-server
# would start and enable the machine's own ssh service, which the tests never
# use). Debian's packages of proftpd, pure-ftpd and vsftpd conflict with
# one another (all provide ftp-server), and vsftpd is installed normally, so
# these (and sshd) are only unpacked (dpkg -x), never installed: no service is
# started and nothing outside tests/servers changes. Libraries they need
# that the machine lacks are unpacked next to them (the tests run the
# programs with LD_LIBRARY_PATH pointing there).
set -e
cd "$(dirname "$0")/.."
DEST=tests/servers
# proftpd-mod-crypto holds mod_tls.so, for the FTP-over-TLS tests.
SERVERS="proftpd-core proftpd-mod-crypto pure-ftpd pure-ftpd-common openssh-server"
LIBS="libhiredis0.14 libmemcached11 libhashkit2 libmemcachedutil2 libpcre2-posix3 \
  libsodium23 libidn2-0 libcap2 libacl1 libwrap0"

mkdir -p "$DEST/debs" "$DEST/root"
cd "$DEST/debs"
wanted="$SERVERS"
for lib in $LIBS; do
  status=$(dpkg-query -W -f='${Status}' "$lib" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || wanted="$wanted $lib"
done
# apt-get download writes into the current directory as the _apt user when
# it can; a root-only directory is fine (it then warns and downloads as root).
apt-get download $wanted
for deb in *.deb; do
  dpkg -x "$deb" ../root
done
cd ../root
for program in usr/sbin/proftpd usr/sbin/pure-ftpd usr/bin/pure-pw usr/sbin/sshd; do
  [ -x "$program" ] || { echo "missing $program after unpacking" >&2; exit 1; }
done
[ -f usr/lib/proftpd/mod_tls.so ] ||
  { echo "missing usr/lib/proftpd/mod_tls.so after unpacking" >&2; exit 1; }
echo "FTP servers unpacked into $DEST/root"
