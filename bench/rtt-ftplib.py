#!/usr/bin/python3
"""The floor of the round-trip scenario: the FTP work of one kmx-ras command
done by hand with ftplib, in the fewest commands a client needs. One login,
every directory that must be looked at listed once (MLSD, which gives names,
types and sizes in one go), the same transfers and deletions.

    rtt-ftplib.py PORT USER PASSWORD MODE OPERATION ARGUMENT...

MODE is "passive" or "active". Operations (paths relative to the login
directory):

    info DIR XML              validate one structured backup: its discovered
                              item, info XML and the sizes of its content
                              files; store the verdict as kmx-ras does
    delete DIR XML            delete a structured backup and the backups of
                              the same prefix and label below DIR
    rotate DIR XML COUNT GUID keep the COUNT newest valid backups of the owner
                              GUID beside XML, deleting the others as above
    delete-packed FILE        delete an exported backup and its split parts
    rotate-packed FILE COUNT  keep the COUNT newest exported backups named as
                              FILE is
    get FILE LOCAL            download FILE into LOCAL
    list ROOT                 every backup of the storage ROOT: list each
                              directory once and each discovered item, and
                              read the info XML of every backup that is not
                              part of the backup of an object above it (same
                              prefix and date label); prints the paths
                              relative to ROOT

Prints what it found or did (a line per backup for "list"); exits 1 on any
FTP error.
"""
import ftplib
import io
import posixpath
import re
import sys

DISCOVERED = ".discovered"
LABEL_RE = re.compile(r"_(\d{10})\.xml$")


class Session:
    """One logged-in connection that lists every directory at most once.
    The transfer type is set once: ftplib's own helpers send TYPE before
    every transfer, which a minimal client does not need."""

    def __init__(self, port, user, password, passive):
        self.ftp = ftplib.FTP()
        self.ftp.connect("127.0.0.1", port)
        self.ftp.login(user, password)
        self.ftp.set_pasv(passive)
        self.ftp.voidcmd("TYPE I")
        self.listings = {}

    def transfer(self, command, sink=None, data=None):
        """Runs one data transfer: received bytes go to SINK, DATA is sent."""
        with self.ftp.transfercmd(command) as conn:
            if data is not None:
                conn.sendall(data)
            else:
                while True:
                    block = conn.recv(1 << 16)
                    if not block:
                        break
                    sink(block)
        self.ftp.voidresp()

    def entries(self, path):
        """{name: (type, size)} of a directory; {} when it is missing."""
        if path not in self.listings:
            out = io.BytesIO()
            try:
                self.transfer("MLSD " + (path or "."), out.write)
            except ftplib.error_perm:
                self.listings[path] = {}
                return {}
            listing = {}
            for line in out.getvalue().decode("utf8").splitlines():
                facts_text, _, name = line.partition(" ")
                facts = dict(f.split("=", 1) for f in facts_text.split(";")
                             if "=" in f)
                kind = facts.get("type")
                if kind in ("file", "dir"):
                    listing[name] = (kind, int(facts.get("size", 0)))
            self.listings[path] = listing
        return self.listings[path]

    def delete_tree(self, path):
        """Deletes a directory whose entries are all files."""
        for name in self.entries(path):
            self.ftp.delete(posixpath.join(path, name))
        self.ftp.rmd(path)

    def read(self, path):
        out = io.BytesIO()
        self.transfer("RETR " + path, out.write)
        return out.getvalue()

    def close(self):
        self.ftp.quit()


def split_info_xml(xml):
    """(prefix, label) of an info XML name: backup_info_1012031530.xml."""
    name = posixpath.basename(xml)
    match = LABEL_RE.search(name)
    stem = name[:match.start()]
    return stem[:-len("_info")] if stem.endswith("_info") else stem, \
        match.group(1)


def belongs(name, prefix, label):
    """True for the info XML and the content files of one backup."""
    if name == "%s_info_%s.xml" % (prefix, label):
        return True
    return name.startswith(prefix + "_") and re.search(
        r"_%s\.[^.]+$" % label, name) is not None


def delete_backup(session, directory, prefix, label):
    """Deletes the backup's files in DIRECTORY and below, as kmx-ras does for
    a backup that is not part of a larger one."""
    entries = session.entries(directory)
    item = posixpath.join(directory, DISCOVERED, "%s_info_%s" % (prefix, label))
    if DISCOVERED in entries and session.entries(item):
        session.delete_tree(item)
    for name, (kind, _) in sorted(entries.items()):
        path = posixpath.join(directory, name)
        if kind == "file" and belongs(name, prefix, label):
            session.ftp.delete(path)
        elif kind == "dir" and name != DISCOVERED:
            delete_backup(session, path, prefix, label)


def op_info(session, directory, xml):
    prefix, label = split_info_xml(xml)
    item = posixpath.join(directory, DISCOVERED, "%s_info_%s" % (prefix, label))
    props = session.entries(item)
    status = [n for n in props if n.startswith("status_")]
    if status:
        print(status[0][len("status_"):])
        return
    text = session.read(posixpath.join(directory, xml)).decode("utf8")
    sizes = session.entries(directory)
    files = re.findall(r"<content-file>([^<]*)</content-file>", text)
    ok = all(sizes.get(f, (None, 0))[1] > 0 for f in files)
    verdict = "OK" if ok else "CONTENT-ERROR"
    session.transfer("STOR " + posixpath.join(item, "status_" + verdict),
                     data=b"")
    print(verdict)


def op_delete(session, directory, xml):
    prefix, label = split_info_xml(xml)
    delete_backup(session, directory, prefix, label)


def op_rotate(session, directory, xml, count, guid):
    prefix, _ = split_info_xml(xml)
    found = []
    for name in session.entries(directory):
        match = LABEL_RE.search(name)
        if not match or not name.startswith(prefix + "_info_"):
            continue
        item = posixpath.join(directory, DISCOVERED, name[:-len(".xml")])
        props = session.entries(item)
        status = [n for n in props if n.startswith("status_")]
        if "owner_" + guid in props and (not status or "status_OK" in status):
            found.append(match.group(1))
    found.sort()
    for label in found[:max(0, len(found) - int(count))]:
        delete_backup(session, directory, prefix, label)
        print("removed", label)


def packed_parts(entries, name):
    parts = [name] if name in entries else []
    n = 1
    while "%s%d" % (name, n) in entries:
        parts.append("%s%d" % (name, n))
        n += 1
    return parts


def op_delete_packed(session, path):
    directory, name = posixpath.split(path)
    for part in packed_parts(session.entries(directory), name):
        session.ftp.delete(posixpath.join(directory, part))


def op_rotate_packed(session, path, count):
    directory, name = posixpath.split(path)
    stem, ext = posixpath.splitext(name)
    base = stem[:stem.rfind("_") + 1]
    groups = {}
    for entry in session.entries(directory):
        fstem, fext = posixpath.splitext(entry)
        middle = entry[len(base):len(entry) - len(fext)]
        if entry.startswith(base) and fext.startswith(ext) and len(middle) == 10:
            groups.setdefault((middle, fstem), []).append(entry)
    keys = sorted(groups)
    for key in keys[:max(0, len(keys) - int(count))]:
        for entry in groups[key]:
            session.ftp.delete(posixpath.join(directory, entry))
        print("removed", key[0])


def op_get(session, path, local):
    with open(local, "wb") as out:
        session.transfer("RETR " + path, out.write)


def walk_list(session, directory, found):
    """(directory, info XML name) of every backup below DIRECTORY whose
    discovered item exists, each item listed once."""
    entries = session.entries(directory)
    if DISCOVERED in entries:
        for item, (kind, _) in session.entries(
                posixpath.join(directory, DISCOVERED)).items():
            xml = item + ".xml"
            if kind == "dir" and xml in entries:
                session.entries(posixpath.join(directory, DISCOVERED, item))
                found.append((directory, xml))
    for name, (kind, _) in sorted(entries.items()):
        if kind == "dir" and name != DISCOVERED:
            walk_list(session, posixpath.join(directory, name), found)


def lies_within(outer, inner):
    return inner == outer or inner.startswith(outer + "/")


def outermost(found):
    """The listing of all objects shows a backup saved as part of the backup
    of an object above it (same prefix and date label) once, as the outer
    backup: the backups of FOUND that no such outer backup holds."""
    keys = [split_info_xml(xml) for _, xml in found]
    return [(d, xml) for (d, xml), key in zip(found, keys)
            if not any(k == key and d != other and lies_within(other, d)
                       for (other, _), k in zip(found, keys))]


def op_list(session, root):
    found = []
    walk_list(session, root, found)
    for directory, xml in outermost(found):
        session.read(posixpath.join(directory, xml))
        print(posixpath.relpath(posixpath.join(directory, xml), root))


OPERATIONS = {"info": op_info, "delete": op_delete, "rotate": op_rotate,
              "delete-packed": op_delete_packed,
              "rotate-packed": op_rotate_packed, "get": op_get,
              "list": op_list}


def main():
    if len(sys.argv) < 6 or sys.argv[5] not in OPERATIONS:
        sys.exit(__doc__)
    port, user, password, mode, operation = sys.argv[1:6]
    session = Session(int(port), user, password, mode == "passive")
    try:
        OPERATIONS[operation](session, *sys.argv[6:])
    except ftplib.all_errors as err:
        sys.exit("rtt-ftplib: %s: %s" % (operation, err))
    session.close()


if __name__ == "__main__":
    main()
