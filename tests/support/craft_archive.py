#!/usr/bin/python3
"""Writes a gzip tar archive with members of any kind, for the tests of
archives that anybody may have made.

usage: craft_archive.py ARCHIVE MEMBER...
MEMBER is KIND:NAME[:ARG] with KIND one of
  f  regular file, ARG its content     d  directory
  l  symbolic link to ARG              h  hard link to member ARG
  c  character device (1, 3)           b  block device (7, 0)
  p  FIFO                              s  set-uid, set-gid, sticky file
Members are written in the order given, owned by uid/gid 4242.
"""
import io
import sys
import tarfile


def member(spec):
    kind, name, arg = (spec.split(":", 2) + [""])[:3]
    info = tarfile.TarInfo(name)
    info.uid = info.gid = 4242
    info.mode = 0o644
    data = None
    if kind in ("f", "s"):
        data = arg.encode()
        info.size = len(data)
        if kind == "s":
            info.mode = 0o7755
    elif kind == "d":
        info.type, info.mode = tarfile.DIRTYPE, 0o755
    elif kind == "l":
        info.type, info.linkname = tarfile.SYMTYPE, arg
    elif kind == "h":
        info.type, info.linkname = tarfile.LNKTYPE, arg
    elif kind in ("c", "b"):
        info.type = tarfile.CHRTYPE if kind == "c" else tarfile.BLKTYPE
        info.devmajor, info.devminor = (1, 3) if kind == "c" else (7, 0)
    elif kind == "p":
        info.type = tarfile.FIFOTYPE
    else:
        raise SystemExit("unknown member kind " + kind)
    return info, data


def main():
    with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for spec in sys.argv[2:]:
            info, data = member(spec)
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


if __name__ == "__main__":
    main()
