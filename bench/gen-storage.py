#!/usr/bin/python3
"""Generates a dump storage at scale for the benchmarks.

    bench/gen-storage.py OUTDIR BACKUPS [OBJECTS]

The storage is made of the same kinds of files as the sample storage
(scripts/make-sample-storage.sh): structured object directories
resellers/R/clients/C/domains/D, an info XML per backup next to a small gzip
tar content archive, a discovered item per backup (GUID, objectid, owner,
ownertype and size entries plus a remembered "status_OK" verdict) and the
root index .discovered/GUID_NAME of every object.

BACKUPS backups are spread evenly over OBJECTS objects (default 500: 10
resellers, 40 clients and 450 domains). Half of each object's backups carry
one shared date label (1012031530; the second and later of them in one
directory are named backup_vK_info_1012031530.xml), the other half distinct
labels. The output is deterministic. OUTDIR must be missing or empty.
"""
import datetime
import io
import os
import sys
import tarfile

SHARED_LABEL = "1012031530"


def content_archive():
    """A small reproducible gzip tar, the same bytes for every backup."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        data = b"<html><body>example</body></html>\n" * 20
        info = tarfile.TarInfo("httpdocs/index.html")
        info.size = len(data)
        info.mtime = 1291390200
        tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def objects(count):
    """(directory, type, name, guid, owner guid, owner type) per object."""
    server_guid = "00000000-0000-4000-8000-000000000000"
    resellers = max(1, count // 50)
    clients = count * 4 // 50
    domains = count - resellers - clients if clients else 0
    out = []
    for r in range(resellers):
        rdir = "resellers/r%d" % r
        out.append((rdir, "reseller", "r%d" % r, guid(len(out)), server_guid,
                    "server"))
    for c in range(clients):
        r = c % resellers
        cdir = "resellers/r%d/clients/c%d" % (r, c)
        out.append((cdir, "client", "c%d" % c, guid(len(out)), guid(r),
                    "reseller"))
    for d in range(domains):
        c = d % clients
        ddir = "resellers/r%d/clients/c%d/domains/d%d.example" % (
            c % resellers, c, d)
        out.append((ddir, "domain", "d%d.example" % d, guid(len(out)),
                    guid(resellers + c), "client"))
    return out


def guid(n):
    return "3b5e1c2a-7d4f-4a8e-9c61-%012x" % (n + 1)


def labels(per_object, index):
    """Info XML base names (without .xml) and labels of one object."""
    shared = per_object // 2
    base = datetime.datetime(2011, 1, 1) + datetime.timedelta(
        minutes=index * (per_object + 1))
    out = []
    for k in range(per_object):
        if k < shared:
            name = "backup_info_" if k == 0 else "backup_v%d_info_" % k
            out.append((name + SHARED_LABEL, SHARED_LABEL, k))
        else:
            label = (base + datetime.timedelta(minutes=k)).strftime("%y%m%d%H%M")
            out.append(("backup_info_" + label, label, k))
    return out


def info_xml(obj, label, content):
    directory, kind, name, g, _, _ = obj
    return ("""<?xml version="1.0" encoding="UTF-8"?>
<migration-dump dump-format="panel" dump-version="10.4.0" verification-string="bench-%s">
  <dump-info>
    <description>Benchmark backup of %s %s</description>
  </dump-info>
  <%s guid="%s" name="%s">
    <cid path="." type="user-data">
      <content-file>%s</content-file>
    </cid>
  </%s>
</migration-dump>
""" % (label, kind, name, kind, g, name, content, kind)).encode()


def touch(path):
    open(path, "wb").close()


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    out = sys.argv[1]
    backups = int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) == 4 else 500
    if os.path.isdir(out) and os.listdir(out):
        sys.exit("gen-storage: %s is not empty" % out)
    os.makedirs(os.path.join(out, ".discovered"), exist_ok=True)
    archive = content_archive()
    objs = objects(count)
    for i, obj in enumerate(objs):
        directory, kind, name, g, owner, owner_type = obj
        touch(os.path.join(out, ".discovered", "%s_%s" % (g, name)))
        per_object = backups // count + (1 if i < backups % count else 0)
        odir = os.path.join(out, directory)
        os.makedirs(os.path.join(odir, ".discovered"), exist_ok=True)
        for base, label, k in labels(per_object, i):
            variant = "" if k == 0 or label != SHARED_LABEL else "v%d_" % k
            content = "backup_%s%s_user-data_%s.tgz" % (variant, name, label)
            with open(os.path.join(odir, content), "wb") as f:
                f.write(archive)
            xml = info_xml(obj, label, content)
            with open(os.path.join(odir, base + ".xml"), "wb") as f:
                f.write(xml)
            item = os.path.join(odir, ".discovered", base)
            os.mkdir(item)
            size = len(xml) + len(archive)
            for entry in ("GUID_" + g, "objectid_" + name, "owner_" + owner,
                          "ownertype_" + owner_type, "size_%d" % size,
                          "status_OK"):
                touch(os.path.join(item, entry))
    print("%d backups in %d objects written to %s" % (backups, len(objs), out))


if __name__ == "__main__":
    main()
