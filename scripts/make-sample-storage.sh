#!/bin/sh
# Builds a sample dump storage from the readable sources under samples/src/:
# the list samples/src/storage.list, the info XML files of samples/src/info/
# and the text files of samples/src/content/. Content archives and exported
# backups are made here with tar, gzip and split; the signed info XML files
# are signed with admin/sbin/backup_sign of the given product root (which
# makes its key on first use, inside that product root).
#
#   scripts/make-sample-storage.sh [--product-root DIR] [OUTDIR]
#
# OUTDIR defaults to samples/storage and must be empty or missing; the
# product root defaults to the repository's product-root/. The archives are
# reproducible: fixed times, owners and order, no gzip name or time stamp.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
src=$repo/samples/src
product_root=$repo/product-root
out=$repo/samples/storage

while [ $# -gt 0 ]; do
  case "$1" in
    --product-root) product_root=$2; shift 2 ;;
    -*) echo "usage: $0 [--product-root DIR] [OUTDIR]" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done

if [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
  echo "make-sample-storage: $out is not empty; remove it first" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
sign=$product_root/admin/sbin/backup_sign

# Reproducible gzip tar of the current directory's entries given as
# arguments, written to standard output.
pack() {
  tar --sort=name --mtime=@1291390200 --owner=0 --group=0 --numeric-owner \
    --mode=go-w -cf - "$@" | gzip -n -9
}

size_of() {
  wc -c <"$1" | tr -d ' '
}

# Signs FILE in place unless it is signed already.
sign_in_place() {
  if ! head -c 200 "$1" | grep -q '<Envelope>'; then
    "$sign" sign "$1" >"$1.signed"
    mv "$1.signed" "$1"
  fi
}

# The content archives of the backup LABEL in DIR (file names).
content_files() {
  (cd "$out/$1" && ls | grep "^backup_.*_$2\.\(tgz\|tar\|zip\)\$" || true)
}

make_index() {
  mkdir -p "$out/.discovered"
  : >"$out/.discovered/$1_$2"
}

make_content() {
  mkdir -p "$out/$1"
  if [ "$3" = "-" ]; then
    : >"$out/$1/$2"
  else
    (cd "$src/content/$3" && pack $(ls -A)) >"$out/$1/$2"
  fi
}

# DIR LABEL TEMPLATE GUID OBJECT-ID OWNER OWNER-TYPE [signed]
make_backup() {
  dir=$out/$1
  item=backup_info_$2
  mkdir -p "$dir"
  cp "$src/info/$3" "$dir/$item.xml"
  [ "${8:-}" = signed ] && sign_in_place "$dir/$item.xml"
  size=$(size_of "$dir/$item.xml")
  for file in $(content_files "$1" "$2"); do
    size=$((size + $(size_of "$dir/$file")))
  done
  mkdir -p "$dir/.discovered/$item"
  for entry in "GUID_$4" "objectid_$5" "owner_$6" "ownertype_$7" \
    "size_$size"; do
    : >"$dir/.discovered/$item/$entry"
  done
}

# DIR LABEL FILE [PART-SIZE]
make_export() {
  item=backup_info_$2
  stage=$(mktemp -d)
  cp "$out/$1/$item.xml" "$stage/"
  sign_in_place "$stage/$item.xml"
  for file in $(content_files "$1" "$2"); do
    cp "$out/$1/$file" "$stage/"
  done
  mkdir -p "$stage/.discovered"
  cp -R "$out/$1/.discovered/$item" "$stage/.discovered/"
  mkdir -p "$out/exported"
  (cd "$stage" && pack $(ls -A)) >"$out/exported/$3"
  rm -rf "$stage"
  if [ -n "${4:-}" ]; then
    (cd "$out/exported" && split -b "$4" -d -a 3 "$3" "$3.part-" && rm "$3")
    n=0
    for part in "$out/exported/$3".part-*; do
      if [ $n -eq 0 ]; then mv "$part" "$out/exported/$3"; else
        mv "$part" "$out/exported/$3$n"
      fi
      n=$((n + 1))
    done
  fi
}

# Content first (backup sizes count it), then backups, index and exports.
for kind in content backup index export; do
  grep -v '^[[:space:]]*\(#\|$\)' "$src/storage.list" |
    while read -r what a b c d e f g h; do
      [ "$what" = "$kind" ] || continue
      case "$kind" in
        content) make_content "$a" "$b" "$c" ;;
        backup) make_backup "$a" "$b" "$c" "$d" "$e" "$f" "$g" "${h:-}" ;;
        index) make_index "$a" "$b" ;;
        export) make_export "$a" "$b" "$c" "${d:-}" ;;
      esac
    done
done
echo "Sample dump storage written to $out"
