#!/bin/sh
# Installs every Debian package of scripts/debian-packages (what it takes to
# build kmx-ras and run its tests) and unpacks proftpd and pure-ftpd beside
# the tests. scripts/check-deps.sh tells, cheaply, whether this is needed.
set -e
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
packages=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/debian-packages)
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $packages
# proftpd and pure-ftpd for the FTP tests, unpacked beside the tests only.
./scripts/install-ftp-servers.sh
