#!/usr/bin/python3
"""FTP server of the round-trip scenario: pyftpdlib on 127.0.0.1 that writes
every command it receives to a log file, one line each, so that the
benchmark can count the commands of one run.

    rtt-ftp-server.py --home DIR --user NAME --password WORD --commands FILE

Serves the one user with full rights on DIR. Binds a free port, writes
"PORT <n>" as the first line of standard output and serves until SIGTERM.
Each line of the command log is the time of arrival (seconds since the
epoch), the client's port and the command; the log is opened for appending
and written line by line, so the benchmark may empty it between runs.
Passwords are logged as "PASS ***".
"""

import argparse
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--commands", required=True)
    args = parser.parse_args()

    commands = open(args.commands, "a", buffering=1)

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ***" if cmd == "PASS" else line
            commands.write("%.6f %s %s\n" % (time.time(), self.remote_port,
                                             shown))
            super().pre_process_command(line, cmd, arg)

        def log(self, msg, logfun=None):
            pass

        def logline(self, msg, logfun=None):
            pass

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home,
                        perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0
    Handler.use_gmt_times = False

    server = FTPServer(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    devnull = open(os.devnull, "w")
    os.dup2(devnull.fileno(), sys.stdout.fileno())
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    server.serve_forever()


if __name__ == "__main__":
    main()
