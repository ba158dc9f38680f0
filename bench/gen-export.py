#!/usr/bin/python3
"""Generates one exported backup of about a given size for the benchmarks.

    bench/gen-export.py PRODUCT-ROOT OUTFILE MIB

The backup is made of the same kinds of files as the exported backups of the
sample storage (scripts/make-sample-storage.sh): a gzip tar holding the
signed info XML of a domain backup (example.com, label 1012031530), its
content archives and its discovered item. The content archives are gzip tars
themselves: the user data of the site (HTML pages, which compress well, and
media files of random bytes, which do not, as JPEG pictures do not) and the
mail (messages with base64 attachments). Archives are packed with tar and
gzip at level 1, the level the panel's export uses. MIB is the rough size of
the result; the random bytes make every run's output different, the
structure is always the same. The info XML is signed with
admin/sbin/backup_sign of PRODUCT-ROOT.
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile

LABEL = "1012031530"
DOMAIN = "example.com"
DOMAIN_GUID = "3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b04"
CLIENT_GUID = "3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b03"
MIB = 1024 * 1024

INFO_XML = """<?xml version="1.0" encoding="UTF-8"?>
<migration-dump dump-format="panel" dump-version="10.4.0" verification-string="bench-{label}">
  <dump-info>
    <description>Benchmark backup of domain {domain}: site and mail</description>
  </dump-info>
  <domain guid="{guid}" name="{domain}">
    <cid path="" type="user-data">
      <content-file>{user_data}</content-file>
    </cid>
    <cid path="" type="mail">
      <content-file>{mail}</content-file>
    </cid>
  </domain>
</migration-dump>
"""


def pack(directory, out_path):
    """A gzip tar (level 1) of DIRECTORY's entries, written to OUT_PATH."""
    entries = sorted(os.listdir(directory))
    with open(out_path, "wb") as out:
        tar = subprocess.Popen(
            ["tar", "--sort=name", "--mtime=@1291390200", "--owner=0",
             "--group=0", "--numeric-owner", "--mode=go-w", "-C", directory,
             "-cf", "-", "--"] + entries, stdout=subprocess.PIPE)
        gzip = subprocess.Popen(["gzip", "-n", "-1"], stdin=tar.stdout,
                                stdout=out)
        tar.stdout.close()
        if gzip.wait() != 0 or tar.wait() != 0:
            sys.exit("gen-export: packing %s failed" % directory)


def html_page(n, size):
    """A page of SIZE bytes of ordinary, compressible markup."""
    row = ("<tr><td>item %d</td><td>Lorem ipsum dolor sit amet, consectetur "
           "adipiscing elit, sed do eiusmod tempor %d.</td></tr>\n")
    parts = ["<html><head><title>Page %d</title></head><body><table>\n" % n]
    length = len(parts[0])
    k = 0
    while length < size:
        line = row % (k, n * 7919 + k)
        parts.append(line)
        length += len(line)
        k += 1
    return "".join(parts).encode()[:size]


def mail_message(n, size):
    """A message with a base64 attachment, about SIZE bytes."""
    head = ("From: sender%d@example.org\r\nTo: john@example.com\r\n"
            "Subject: Report %d\r\nMIME-Version: 1.0\r\n"
            "Content-Type: application/octet-stream; name=\"r%d.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" % (n, n, n)).encode()
    body = base64.encodebytes(os.urandom(size * 3 // 4))
    return head + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def user_data(directory, total):
    """HTML pages (15%) and random media files (64%) of about TOTAL bytes."""
    page, media = 64 * 1024, 2 * MIB
    for n in range(max(1, total * 15 // 100 // page)):
        write(os.path.join(directory, "httpdocs", "p%05d.html" % n),
              html_page(n, page))
    media_bytes = total * 64 // 100
    n = 0
    while media_bytes > 0:
        size = min(media, media_bytes)
        write(os.path.join(directory, "httpdocs", "media", "img%05d.jpg" % n),
              os.urandom(size))
        media_bytes -= size
        n += 1


def mail(directory, total):
    """Maildir messages with attachments, about 45% of TOTAL bytes."""
    message = 512 * 1024
    for n in range(max(1, total * 45 // 100 // message)):
        write(os.path.join(directory, "Maildir", "cur",
                           "1291390%03d.M%dP1.panel:2,S" % (n % 1000, n)),
              mail_message(n, message))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    product_root, out, total = sys.argv[1], sys.argv[2], int(sys.argv[3]) * MIB
    work = tempfile.mkdtemp(prefix="kmx-gen-export-",
                            dir=os.path.dirname(os.path.abspath(out)))
    try:
        stage = os.path.join(work, "stage")
        os.mkdir(stage)
        names = {"user_data": "backup_%s_user-data_%s.tgz" % (DOMAIN, LABEL),
                 "mail": "backup_%s_mail_%s.tgz" % (DOMAIN, LABEL)}
        for key, fill in (("user_data", user_data), ("mail", mail)):
            source = os.path.join(work, key)
            fill(source, total)
            pack(source, os.path.join(stage, names[key]))
            shutil.rmtree(source)
        xml = os.path.join(stage, "backup_info_%s.xml" % LABEL)
        with open(xml, "w") as f:
            f.write(INFO_XML.format(label=LABEL, domain=DOMAIN,
                                    guid=DOMAIN_GUID, **names))
        signed = subprocess.run(
            [os.path.join(product_root, "admin/sbin/backup_sign"), "sign", xml],
            stdout=subprocess.PIPE, check=True).stdout
        write(xml, signed)
        size = sum(os.path.getsize(os.path.join(stage, name))
                   for name in os.listdir(stage))
        item = os.path.join(stage, ".discovered", "backup_info_" + LABEL)
        os.makedirs(item)
        for entry in ("GUID_" + DOMAIN_GUID, "objectid_" + DOMAIN,
                      "owner_" + CLIENT_GUID, "ownertype_client",
                      "size_%d" % size):
            open(os.path.join(item, entry), "wb").close()
        pack(stage, out + ".part")
        os.rename(out + ".part", out)
    finally:
        shutil.rmtree(work)
    print("%s: %.1f MiB" % (out, os.path.getsize(out) / MIB))


if __name__ == "__main__":
    main()
