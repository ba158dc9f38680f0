#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1.

Serves one user with full rights on a home directory. Binds a free port and
writes "PORT <n>" as the first line of standard output, then serves until it
receives SIGTERM. With --listing windows, LIST answers in the format of the
Windows (IIS) DIR listing instead of the Unix long listing. With
--foreign-names, NLST adds names that are no entries of the directory (".",
"..", names with a path), as a broken or hostile server may. With
--throttle N, transfers in either direction run at about N bytes a second,
so that a test can interrupt one half way. With --abort-uploads-after N, the
server drops the data connection of an upload once it has received N bytes
and answers 426, staying up itself. With --hide-dot-files, listings (LIST,
NLST, MLSD) leave out the names that begin with ".", as the packaged
configurations of most FTP servers do; such files can still be read,
written and deleted by name. With --list-reply PATH, LIST answers with the
bytes of that file, whatever they are; with --endless-list, LIST answers
with file lines that never end. With --listing windows, --list-reply or
--endless-list, or with --no-mlsd, the server does not know MLSD (it answers
500), so that clients list with LIST there. With --broken-mlsd, MLSD sends
the first half of its reply and then breaks the transfer off (426).
"""

import argparse
import logging
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS, FilesystemError
from pyftpdlib.handlers import (BufferedIteratorProducer, FTPHandler,
                                ThrottledDTPHandler)
from pyftpdlib.servers import FTPServer


class WindowsDirFS(AbstractedFS):
    """Formats LIST lines as an IIS server in its DOS style does:

    03-15-09  10:20AM       <DIR>          sub
    03-15-09  10:20AM            1,048,576 backup.tar
    """

    def format_list(self, basedir, listing, ignore_err=True):
        for basename in listing:
            path = os.path.join(basedir, basename)
            try:
                st = self.lstat(path)
            except (OSError, Exception):
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p",
                                  time.localtime(st.st_mtime))
            if os.path.isdir(path):
                size_field = "%-14s" % "<DIR>"
                line = "%s       %s %s\r\n" % (stamp, size_field, basename)
            else:
                line = "%s %20s %s\r\n" % (stamp, "{:,}".format(st.st_size),
                                           basename)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class HiddenDotsFS(AbstractedFS):
    """Leaves the names beginning with "." out of every listing."""

    def listdir(self, path):
        return [name for name in super().listdir(path)
                if not name.startswith(".")]


FOREIGN_NAMES = [".", "..", "../escape.txt", "sub/../../escape.txt"]


class ForeignNamesHandler(FTPHandler):

    def ftp_NLST(self, path):
        try:
            listing = sorted(self.run_as_current_user(self.fs.listdir, path))
        except (OSError, FilesystemError) as err:
            self.respond("550 %s." % err)
            return None
        data = "".join(name + "\r\n" for name in FOREIGN_NAMES + listing)
        self.push_dtp_data(data.encode("utf8"), cmd="NLST")
        return path


ENDLESS_LINE = b"-rw-r--r--   1 owner    group        1024 Mar 15 10:20 f%d.tgz\r\n"


def endless_listing():
    """A LIST reply that never ends: chunks of distinct file lines."""
    number = 0
    while True:
        chunk = b"".join(ENDLESS_LINE % (number + i) for i in range(1000))
        number += 1000
        yield chunk


def make_list_handler(base, reply_path, endless):
    """The control channel class whose LIST sends a crafted reply."""
    if not reply_path and not endless:
        return base

    class CraftedListHandler(base):

        def ftp_LIST(self, path):
            if endless:
                self.push_dtp_data(
                    BufferedIteratorProducer(endless_listing()),
                    isproducer=True, cmd="LIST")
            else:
                with open(reply_path, "rb") as reply:
                    self.push_dtp_data(reply.read(), cmd="LIST")
            return path

    return CraftedListHandler


class BrokenOffProducer:
    """Gives its data once, then fails: the data channel then answers 426."""

    def __init__(self, data):
        self.data = data

    def more(self):
        if self.data is None:
            raise RuntimeError("listing broken off by the test server")
        data, self.data = self.data, None
        return data


def make_broken_mlsd_handler(base):
    """The control channel class whose MLSD breaks off half way."""

    class BrokenMlsdHandler(base):

        def ftp_MLSD(self, path):
            if not self.fs.isdir(path):
                self.respond("501 No such directory.")
                return None
            listing = sorted(self.run_as_current_user(self.fs.listdir, path))
            perms = self.authorizer.get_perms(self.username)
            lines = list(self.fs.format_mlsx(path, listing, perms,
                                             self._current_facts))
            half = b"".join(lines[:max(1, len(lines) // 2)])
            self.push_dtp_data(BrokenOffProducer(half), isproducer=True,
                               cmd="MLSD")
            return path

    return BrokenMlsdHandler


def make_dtp_handler(throttle, abort_uploads_after):
    """The data channel class for the options given, None for the default."""
    if not throttle and not abort_uploads_after:
        return None

    class DTPHandler(ThrottledDTPHandler):
        read_limit = throttle
        write_limit = throttle

        def handle_read(self):
            super().handle_read()
            if (abort_uploads_after and self.receive and not self._closed and
                    self.tot_bytes_received >= abort_uploads_after):
                self._resp = ("426 Upload aborted by the test server.",
                              logging.warning)
                self.close()

        handle_read_event = handle_read  # the loop calls this name

    return DTPHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--listing", choices=("unix", "windows"),
                        default="unix")
    parser.add_argument("--foreign-names", action="store_true")
    parser.add_argument("--hide-dot-files", action="store_true")
    parser.add_argument("--log", default=None)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--abort-uploads-after", type=int, default=0)
    parser.add_argument("--list-reply", default=None)
    parser.add_argument("--endless-list", action="store_true")
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--broken-mlsd", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(filename=args.log, level=logging.INFO)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home,
                        perm="elradfmwMT")

    base = ForeignNamesHandler if args.foreign_names else FTPHandler
    if args.broken_mlsd:
        base = make_broken_mlsd_handler(base)

    class Handler(make_list_handler(base, args.list_reply,
                                    args.endless_list)):
        pass

    if (args.no_mlsd or args.listing == "windows" or args.list_reply or
            args.endless_list):
        Handler.proto_cmds = {name: info
                              for name, info in FTPHandler.proto_cmds.items()
                              if name != "MLSD"}
    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0
    Handler.use_gmt_times = False
    if args.listing == "windows":
        Handler.abstracted_fs = WindowsDirFS
    elif args.hide_dot_files:
        Handler.abstracted_fs = HiddenDotsFS
    dtp_handler = make_dtp_handler(args.throttle, args.abort_uploads_after)
    if dtp_handler:
        Handler.dtp_handler = dtp_handler

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    # The reader goes away after the first line; later writes must not fail.
    devnull = open(os.devnull, "w")
    os.dup2(devnull.fileno(), sys.stdout.fileno())

    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    server.serve_forever()


if __name__ == "__main__":
    main()
