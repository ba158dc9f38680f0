#!/bin/sh
# Installs every Debian package needed to build kmx-ras and run its tests
# (clang 14 with its sanitizer and libFuzzer runtimes, and llvm for
# llvm-symbolizer, serve the sanitizer and fuzz runs).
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
  clang-14 libclang-rt-14-dev llvm-14 llvm \
  tar gzip perl util-linux mariadb-server python3 python3-pyftpdlib vsftpd \
  ca-certificates hyperfine time curl
# proftpd and pure-ftpd for the FTP tests, unpacked beside the tests only.
"$(dirname "$0")/install-ftp-servers.sh"
