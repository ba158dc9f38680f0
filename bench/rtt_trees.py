"""The operations of the round-trip scenario (bench/ftp-rtt.py): for each, the
FTP storage tree it starts from, the kmx-ras command line, the ftplib client
command line and the check of the result.

Trees are made once under WORK/rtt/pristine (a ".complete" marker tells they
are whole) from the sample storage (scripts/make-sample-storage.sh), the
scale generator (bench/gen-storage.py) and the exported backup generator
(bench/gen-export.py); the small structured backups of the deletion and
rotation trees are written here.
"""
import os
import re
import shutil
import statistics
import subprocess

RESELLER = "3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b02"
CLIENT = "3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b03"
IMPORT_MIB = 4
LIST_BACKUPS = 30
DELETE_LABEL = "1105011200"
ROTATE_LABELS = ["1101011200", "1102011200", "1103011200", "1104011200"]
PACKED_LABELS = ["1101011200", "1102011200", "1103011200", "1104011200",
                 "1105011200"]


def touch(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def domain_guid(n):
    return "3b5e1c2a-7d4f-4a8e-9c61-1%011x" % n


def backup(root, directory, label, name, guid, owner, owner_type, contents):
    """One structured backup: info XML, content files and discovered item
    (with a remembered OK verdict), as the panel leaves them."""
    base = os.path.join(root, directory)
    files = ["backup_%s_%s_%s.tgz" % (name, what, label) for what in contents]
    xml = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<migration-dump "
           "dump-format=\"panel\" dump-version=\"10.4.0\">\n  <dump-info>"
           "<description>%s %s</description></dump-info>\n%s"
           "</migration-dump>\n" % (owner_type, name, "".join(
               "  <content-file>%s</content-file>\n" % f for f in files)))
    touch(os.path.join(base, "backup_info_%s.xml" % label), xml.encode())
    size = len(xml)
    for f in files:
        data = b"\x1f\x8b" + f.encode() * 40
        touch(os.path.join(base, f), data)
        size += len(data)
    item = os.path.join(base, ".discovered", "backup_info_" + label)
    for entry in ("GUID_" + guid, "objectid_" + name, "owner_" + owner,
                  "ownertype_" + owner_type, "size_%d" % size, "status_OK"):
        touch(os.path.join(item, entry))


def client_with_domains(root, labels, domains):
    """Client john (owned by reseller rsl1) with DOMAINS domains below it,
    each object with a backup of every label."""
    touch(os.path.join(root, ".discovered", CLIENT + "_john"))
    for label in labels:
        backup(root, "clients/john", label, "john", CLIENT, RESELLER,
               "reseller", ["settings", "mail"])
        for n in range(1, domains + 1):
            name = "d%d.example" % n
            touch(os.path.join(root, ".discovered",
                               domain_guid(n) + "_" + name))
            backup(root, "clients/john/domains/" + name, label, name,
                   domain_guid(n), CLIENT, "client", ["user-data"])


def split(source, directory, name, parts):
    """Writes SOURCE as PARTS parts NAME, NAME1, NAME2... in DIRECTORY."""
    with open(source, "rb") as f:
        data = f.read()
    step = -(-len(data) // parts)
    for n in range(parts):
        touch(os.path.join(directory, name + (str(n) if n else "")),
              data[n * step:(n + 1) * step])


class Operation:
    """One row of the table. Paths given to the client are relative to the
    login directory; the operation's tree is the directory ID there."""

    def __init__(self, oid, title, tool, script, mode="passive", dump_d=None,
                 check=None, local_dest=False):
        self.id, self.title = oid, title
        self.tool, self.script, self.mode = tool, script, mode
        self.dump_d_form, self.check = dump_d, check
        self.has_local_dest = local_dest
        self.pristine = self.live = None
        self.local_dest = self.local_pristine = None

    def place(self, home):
        self.live = os.path.join(home, self.id)

    def dump_d(self, port, user, password):
        if self.dump_d_form == "ftp":
            return "ftp://%s:%s@127.0.0.1:%d/%s" % (user, password, port,
                                                    self.id)
        return self.local_dest or "/nonexistent-dump-d"

    def tool_args(self, url):
        args = [a.replace("URL", url) for a in self.tool]
        return args + (["--use-ftp-passive-mode"]
                       if self.mode == "passive" and "ftp" != self.dump_d_form
                       else [])

    def script_args(self, _port):
        return [self.mode] + [a.replace("ID", self.id) for a in self.script]

    def summarise(self, tool, script):
        med = statistics.median
        codes = sorted(set(tool["codes"]))
        script_codes = sorted(set(script["codes"]))
        ok, found = self.check(tool, script)
        if script_codes != [0]:
            ok, found = False, "the script failed (exit %s); %s" % (
                ",".join(str(c) for c in script_codes), found)
        return {
            "id": self.id, "title": self.title,
            "tool_commands": int(med(tool["counts"])),
            "script_commands": int(med(script["counts"])),
            "tool_wall": med(tool["walls"]), "script_wall": med(script["walls"]),
            "tool_gap": max(tool["gaps"]), "script_gap": max(script["gaps"]),
            "tool_exit": ",".join(str(c) for c in codes),
            "check_ok": ok, "check": found,
        }


# Each check gives (as expected, what was found).


def same_tree(tool, script):
    """Whether the tool left the server tree as the client did."""
    if tool["state"][0] == script["state"][0]:
        return True, "server tree as the script leaves it"
    theirs, ours = set(script["state"][0]), set(tool["state"][0])
    return False, "server tree differs from the script's: %d entries more, " \
        "%d fewer" % (len(ours - theirs), len(theirs - ours))


def info_check(tool, script):
    verdicts = re.findall(r'dump-status="([A-Z-]+)"', tool["output"])
    tree_ok, tree = same_tree(tool, script)
    return tree_ok and verdicts == ["OK"], "verdict %s (script: %s); %s" % (
        "/".join(verdicts) or "none", script["output"].strip() or "none",
        tree)


def import_check(tool, _script):
    dest = [p for p, _ in tool["state"][1] if p.endswith(".xml")]
    return bool(dest), "imported info XML: %s" % (", ".join(dest) or "none")


def list_check(tool, script):
    """The tool lists the backups the script lists: those of the storage
    that are not part of the backup of an object above them."""
    listed = re.findall(r'fullname="([^"]*)"', tool["output"])
    wanted = script["output"].split()
    if sorted(listed) == sorted(wanted):
        return True, "listed the %d backups of the script" % len(wanted)
    return False, "listed %d backups, %d of them not by the script; the " \
        "script listed %d" % (len(listed), len(set(listed) - set(wanted)),
                              len(wanted))


def operations():
    spec_rotate = "ID/clients/john/backup_info_%s.xml" % ROTATE_LABELS[-1]
    newest_packed = "exported/backup_%s.tgz" % PACKED_LABELS[-1]
    return [
        Operation("info", "`--get-dump-info`",
                  ["--get-dump-info", "--dump-storage", "URL",
                   "--dump-file-specification",
                   "resellers/rsl1/backup_info_1102151200.xml"],
                  ["info", "ID/resellers/rsl1", "backup_info_1102151200.xml"],
                  check=info_check),
        Operation("delete", "`--delete-dump` (client with 3 domains below)",
                  ["--delete-dump", "--dump-storage", "URL",
                   "--dump-specification",
                   "clients/john/backup_info_%s.xml" % DELETE_LABEL],
                  ["delete", "ID/clients/john",
                   "backup_info_%s.xml" % DELETE_LABEL], check=same_tree),
        Operation("rotate", "`--rotate-dump --storage-structured` "
                  "(4 client backups with 2 domains each, keep 2)",
                  ["--rotate-dump", "--storage-structured", "--dump-storage",
                   "URL", "--dump-specification", spec_rotate[3:],
                   "--dump-rotation", "2", "--guid", RESELLER],
                  ["rotate", "ID/clients/john", os.path.basename(spec_rotate),
                   "2", RESELLER], check=same_tree),
        Operation("delete-packed", "`--delete-exported-dump`, 3 parts",
                  ["--delete-exported-dump", "--dump-storage", "URL",
                   "--dump-file-specification",
                   "exported/backup_%s.tgz" % DELETE_LABEL],
                  ["delete-packed", "ID/exported/backup_%s.tgz" % DELETE_LABEL],
                  check=same_tree),
        Operation("rotate-packed", "`--rotate-dump` of packed backups "
                  "(5, two of them split, keep 2)",
                  ["--rotate-dump", "--dump-storage", "URL",
                   "--dump-specification", newest_packed, "--dump-rotation",
                   "2", "--guid", RESELLER],
                  ["rotate-packed", "ID/" + newest_packed, "2"],
                  check=same_tree),
        Operation("import", "`--import-file-as-dump` from FTP, %d MiB" %
                  IMPORT_MIB,
                  ["--import-file-as-dump", "--dump-file-specification",
                   "URL/backup_1012031530.tgz"],
                  ["get", "ID/backup_1012031530.tgz", "/dev/null"],
                  check=import_check, local_dest=True),
        Operation("list", "`--get-dump-list` with `DUMP_D` on FTP, %d "
                  "backups (active mode)" % LIST_BACKUPS, ["--get-dump-list"],
                  ["list", "ID"], mode="active", dump_d="ftp",
                  check=list_check),
    ]


def make_tree(oid, repo, root, sample, out):
    """Writes the pristine tree of operation OID into OUT."""
    if oid == "info":
        shutil.copytree(sample, out)
    elif oid == "delete":
        client_with_domains(out, ["1104011200", DELETE_LABEL], 3)
    elif oid == "rotate":
        client_with_domains(out, ROTATE_LABELS, 2)
    elif oid == "delete-packed":
        shutil.copytree(os.path.join(sample, "exported"),
                        os.path.join(out, "exported"))
        split(os.path.join(sample, "exported/backup_1012031530.tgz"),
              os.path.join(out, "exported"),
              "backup_%s.tgz" % DELETE_LABEL, 3)
    elif oid == "rotate-packed":
        source = os.path.join(sample, "exported/backup_1012031530.tgz")
        for n, label in enumerate(PACKED_LABELS):
            split(source, os.path.join(out, "exported"),
                  "backup_%s.tgz" % label, 2 if n % 2 else 1)
        touch(os.path.join(out, "exported/backup_rsl1_1101011200.tgz"))
    elif oid == "import":
        os.makedirs(out)
        subprocess.run(["/usr/bin/python3",
                        os.path.join(repo, "bench/gen-export.py"),
                        os.path.join(root, "product-root"),
                        os.path.join(out, "backup_1012031530.tgz"),
                        str(IMPORT_MIB)], check=True, stdout=subprocess.DEVNULL)
    elif oid == "list":
        subprocess.run(["/usr/bin/python3",
                        os.path.join(repo, "bench/gen-storage.py"), out,
                        str(LIST_BACKUPS), "13"], check=True,
                       stdout=subprocess.DEVNULL)


def build(repo, root, base):
    """The operations, their pristine trees made under BASE when missing."""
    pristine = os.path.join(base, "pristine")
    sample = os.path.join(pristine, "sample")
    if not os.path.exists(os.path.join(sample, ".complete")):
        shutil.rmtree(sample, ignore_errors=True)
        subprocess.run(["/bin/sh",
                        os.path.join(repo, "scripts/make-sample-storage.sh"),
                        "--product-root", os.path.join(root, "product-root"),
                        sample], check=True, stdout=subprocess.DEVNULL)
        touch(os.path.join(sample, ".complete"))
    ops = operations()
    for op in ops:
        op.pristine = os.path.join(pristine, op.id)
        if not os.path.exists(op.pristine + ".complete"):
            shutil.rmtree(op.pristine, ignore_errors=True)
            make_tree(op.id, repo, root, sample, op.pristine)
            if os.path.exists(os.path.join(op.pristine, ".complete")):
                os.remove(os.path.join(op.pristine, ".complete"))
            touch(op.pristine + ".complete")
        if op.has_local_dest:
            op.local_pristine = os.path.join(pristine, op.id + "-dest")
            os.makedirs(op.local_pristine, exist_ok=True)
            op.local_dest = os.path.join(base, op.id + "-dest")
    return ops
