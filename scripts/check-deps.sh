#!/bin/sh
# Tells whether this machine has everything scripts/install-deps.sh would
# install: every package of scripts/debian-packages, the programs the builds
# and tests run, and the FTP servers unpacked by
# scripts/install-ftp-servers.sh. Prints what is missing and exits 1 when
# anything is; exits 0 silently otherwise. Cheap (no network, no apt), so
# scripts/test.sh runs the installer only when this fails.
cd "$(dirname "$0")/.." || exit 1

missing=""
packages=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/debian-packages)
# shellcheck disable=SC2086
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null |
  sed -n 's/ install ok installed$//p')
for package in $packages; do
  echo "$installed" | grep -qx "$package" || missing="$missing package:$package"
done

for program in cmake c++ clang++-14 clang-format llvm-symbolizer pkg-config \
  tar gzip perl unshare setpriv openssl; do
  command -v "$program" >/dev/null 2>&1 || missing="$missing command:$program"
done
# Run by these paths whatever PATH says.
for program in /usr/bin/python3 /usr/sbin/vsftpd /usr/sbin/mariadbd \
  /usr/bin/unshare /usr/bin/setpriv /usr/bin/openssl; do
  [ -x "$program" ] || missing="$missing command:$program"
done
if ! /usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1; then
  missing="$missing python-module:pyftpdlib"
fi

for program in usr/sbin/proftpd usr/sbin/pure-ftpd usr/bin/pure-pw usr/sbin/sshd; do
  [ -x "tests/servers/root/$program" ] ||
    missing="$missing unpacked:tests/servers/root/$program"
done
[ -f tests/servers/root/usr/lib/proftpd/mod_tls.so ] ||
  missing="$missing unpacked:tests/servers/root/usr/lib/proftpd/mod_tls.so"

[ -z "$missing" ] && exit 0
for item in $missing; do
  echo "missing $item"
done
exit 1
