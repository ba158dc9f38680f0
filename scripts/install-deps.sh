#!/bin/sh
# Installs every Debian package needed to build kmx-ras and run its tests.
set -e
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake git pkg-config clang-format \
  libboost-filesystem-dev libboost-program-options-dev libboost-regex-dev \
  libboost-system-dev libboost-iostreams-dev \
  libxml2-dev libxml2-utils libcurl4-openssl-dev liblog4cpp5-dev libmariadb-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  tar gzip perl util-linux mariadb-server python3 python3-pyftpdlib vsftpd \
  ca-certificates hyperfine time
