#!/bin/sh
# The floor of the listing and disk-usage benchmarks: what any listing of
# the storage DIR must at least do, with standard tools. Lists every
# discovered directory of every object and reads every info XML.
#
#   bench/list-baseline.sh DIR
set -eu
find "$1" -path '*/.discovered/*' >/dev/null
find "$1" -name 'backup_*info_*.xml' -exec cat {} + >/dev/null
