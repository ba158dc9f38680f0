#!/bin/sh
# Usage: run-sandboxed.sh ROOT CWD PROGRAM [ARGUMENT...]
#
# Runs PROGRAM in a private mount namespace in which /etc/zon is ROOT/etc-zon
# and /var/zendor is ROOT/var-zendor, so a test never sees or changes the
# machine's own panel files. /etc and /var are covered by overlays whose
# changes live in a tmpfs that disappears with the namespace; a system user
# "zonadm" is added to the overlaid /etc when the machine has none. The
# program runs in CWD with this script's environment; its exit code is the
# script's. A failure to set up the sandbox exits with 99 and a message on
# standard error.
#
# ROOT must not lie under /etc or /var. Needs root (CAP_SYS_ADMIN).

fail() {
  echo "run-sandboxed: $*" >&2
  exit 99
}

if [ "$1" != "--inside" ]; then
  [ $# -ge 3 ] || fail "usage: run-sandboxed.sh ROOT CWD PROGRAM [ARGUMENT...]"
  exec unshare --mount --propagation private -- /bin/sh "$0" --inside "$@"
fi
shift
root=$1
cwd=$2
shift 2

case "$root" in
  /etc | /etc/* | /var | /var/*) fail "sandbox root $root lies under /etc or /var" ;;
esac
[ -d "$root/etc-zon" ] || fail "missing $root/etc-zon"
[ -d "$root/var-zendor" ] || fail "missing $root/var-zendor"

state=$root/.sandbox
mkdir -p "$state" || fail "cannot create $state"
mount -t tmpfs kmx-sandbox "$state" || fail "cannot mount tmpfs on $state"

# Mount points below DIR, deepest last, as listed by the kernel.
submounts() {
  awk -v dir="$1" '$5 != dir && index($5, dir "/") == 1 { print $5 }' \
    /proc/self/mountinfo | sort -u
}

# Covers DIR with an overlay whose upper layer lives in the tmpfs, then puts
# back the file systems that were mounted below DIR (containers bind-mount
# /etc/hosts and /etc/resolv.conf, which an overlay would otherwise hide).
overlay() {
  dir=$1
  name=$2
  mkdir "$state/$name-orig" "$state/$name-up" "$state/$name-work" ||
    fail "cannot prepare the overlay of $dir"
  mount --rbind "$dir" "$state/$name-orig" || fail "cannot bind $dir"
  inner=$(submounts "$dir")
  mount -t overlay overlay \
    -o "lowerdir=$dir,upperdir=$state/$name-up,workdir=$state/$name-work" \
    "$dir" || fail "cannot mount an overlay on $dir"
  for point in $inner; do
    mount --bind "$state/$name-orig${point#"$dir"}" "$point" ||
      fail "cannot restore the mount $point"
  done
}

overlay /etc etc
overlay /var var

mkdir -p /etc/zon /var/zendor || fail "cannot create the mount points"
mount --bind "$root/etc-zon" /etc/zon || fail "cannot bind /etc/zon"
mount --bind "$root/var-zendor" /var/zendor || fail "cannot bind /var/zendor"

if ! getent passwd zonadm >/dev/null; then
  id=999
  while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do
    id=$((id - 1))
  done
  echo "zonadm:x:$id:" >>/etc/group || fail "cannot add group zonadm"
  echo "zonadm:x:$id:$id:zon administrator:/nonexistent:/usr/sbin/nologin" \
    >>/etc/passwd || fail "cannot add user zonadm"
fi

cd "$cwd" || fail "cannot enter $cwd"
exec "$@"
