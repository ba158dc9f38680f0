#!/usr/bin/python3
"""The round-trip scenario of bench/run.sh, run inside the network namespace
that bench/ftp-rtt-scenario.sh prepares (loopback with a delay line): every
FTP operation of kmx-ras against the minimal ftplib client doing the same
observable work (bench/rtt-ftplib.py), both against one pyftpdlib server
that logs every command it receives (bench/rtt-ftp-server.py).

    ftp-rtt.py REPO KMX-RAS WORK SANDBOX-ROOT RESULTS RUNS RTT-MS

For each operation the server's tree is put back from a pristine copy before
every run; the commands of a run are counted in the server's log, its wall
time is that of the whole process. The results go to RESULTS/ftp-rtt.json
and, as a Markdown section, to RESULTS/ftp-rtt.md. Rewrites
/etc/zon/zon.conf (run inside the test sandbox only).
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rtt_trees  # noqa: E402

USER = "bench"
PASSWORD = "bench-secret"


class Server:
    """The logging FTP server, a child process stopped by its pid."""

    def __init__(self, repo, home, log):
        self.log = log
        open(log, "w").close()
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(repo, "bench/rtt-ftp-server.py"),
             "--home", home, "--user", USER, "--password", PASSWORD,
             "--commands", log], stdout=subprocess.PIPE,
            stderr=open(log + ".err", "w"))
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.stop()
            sys.exit("ftp-rtt: the FTP server did not start")
        self.port = int(line.split()[1])

    def commands(self):
        """(arrival time, command) of the commands received since the last
        call, once the log stops growing (a command may still be crossing
        the delay line)."""
        size, stable_since = -1, time.monotonic()
        while time.monotonic() - stable_since < 0.3:
            now = os.path.getsize(self.log)
            if now != size:
                size, stable_since = now, time.monotonic()
            time.sleep(0.02)
        with open(self.log) as f:
            fields = [line.rstrip("\n").split(" ", 2) for line in f]
        open(self.log, "w").close()
        return [(float(f[0]), f[2]) for f in fields if len(f) == 3]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def connect_ms(port, count=5):
    """Median TCP connect time to the server, in milliseconds."""
    times = []
    for _ in range(count):
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", port)) as s:
            times.append(1000 * (time.monotonic() - start))
            s.settimeout(5)
            s.recv(100)  # the greeting, so that the server sees a client
    return statistics.median(times)


def tree_state(path):
    """Sorted (relative path, size or "dir") of everything below PATH."""
    out = []
    for top, dirs, files in os.walk(path):
        rel = os.path.relpath(top, path)
        out += [(os.path.normpath(os.path.join(rel, d)), "dir") for d in dirs]
        out += [(os.path.normpath(os.path.join(rel, f)),
                 os.path.getsize(os.path.join(top, f))) for f in files]
    return sorted(out)


def restore(pristine, live):
    if os.path.exists(live):
        shutil.rmtree(live)
    shutil.copytree(pristine, live, symlinks=True)


# A run that takes longer is stopped and recorded with the exit code -9.
RUN_TIMEOUT_S = 600


def timed(argv, cwd, env):
    """(wall seconds, exit code, output) of one run of ARGV."""
    start = time.monotonic()
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    try:
        output, _ = process.communicate(timeout=RUN_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        output, _ = process.communicate()
    return time.monotonic() - start, process.returncode, output.decode(
        "utf8", "replace")


def write_conf(dump_d, root):
    with open("/etc/zon/zon.conf", "w") as f:
        f.write("DUMP_D %s\nDUMP_TMP_D %s\nPRODUCT_ROOT_D %s\n" %
                (dump_d, os.path.join(root, "tmp"), root + "/product-root"))


def run_side(server, op, side, argv, ctx, runs):
    """Times RUNS runs of ARGV, each on a restored tree; returns the runs'
    wall times, command counts, exit codes, last output and final tree."""
    walls, counts, codes, gaps = [], [], [], []
    output, state = "", None
    for _ in range(runs):
        restore(op.pristine, op.live)
        if op.local_dest:
            restore(op.local_pristine, op.local_dest)
        server.commands()  # drop what restoring may have left
        wall, code, output = timed(argv, ctx["session"], ctx["env"])
        commands = server.commands()
        walls.append(wall)
        counts.append(len(commands))
        times = [t for t, _ in commands]
        gaps.append(max((b - a for a, b in zip(times, times[1:])), default=0))
        codes.append(code)
        state = tree_state(op.live), (tree_state(op.local_dest)
                                      if op.local_dest else None)
        with open(os.path.join(ctx["results"], "ftp-rtt-%s-%s.log" %
                               (op.id, side)), "w") as f:
            f.write("$ %s\nexit %d, %.3f s\n%s\n-- commands --\n%s\n" %
                    (" ".join(argv), code, wall, output, "\n".join(
                        "%.3f %s" % (t - times[0], c) for t, c in commands)))
    return {"walls": walls, "counts": counts, "codes": codes, "gaps": gaps,
            "output": output, "state": state}


def main():
    repo, tool, work, root, results, runs, want_ms = sys.argv[1:8]
    runs, want_ms = int(runs), float(want_ms)
    base = os.path.join(work, "rtt")
    trees = rtt_trees.build(repo, root, base)
    home = os.path.join(base, "home")
    os.makedirs(home, exist_ok=True)
    session = os.path.join(base, "session")
    os.makedirs(session, exist_ok=True)
    server = Server(repo, home, os.path.join(base, "commands.log"))
    rows = []
    try:
        rtt = connect_ms(server.port)
        print("== ftp-rtt: TCP connect time to the server %.1f ms" % rtt)
        if not want_ms * 0.8 <= rtt <= want_ms * 1.5:
            sys.exit("ftp-rtt: the round trip is %.1f ms, not about %.0f ms" %
                     (rtt, want_ms))
        server.commands()
        env = dict(os.environ, DUMP_STORAGE_PASSWD=PASSWORD)
        ctx = {"session": session, "env": env, "results": results}
        client = ["/usr/bin/python3", os.path.join(repo, "bench/rtt-ftplib.py"),
                  str(server.port), USER, PASSWORD]
        for op in trees:
            op.place(home)
            url = "ftp://%s@127.0.0.1:%d/%s" % (USER, server.port, op.id)
            write_conf(op.dump_d(server.port, USER, PASSWORD), root)
            print("== ftp-rtt: %s" % op.title, flush=True)
            work_side = run_side(server, op, "tool",
                                 [tool] + op.tool_args(url), ctx, runs)
            script_side = run_side(
                server, op, "script",
                client + op.script_args(server.port), ctx, runs)
            row = op.summarise(work_side, script_side)
            rows.append(row)
            print("   tool %d commands, %.2f s, exit %s; script %d commands, "
                  "%.2f s; %s" % (row["tool_commands"], row["tool_wall"],
                                  row["tool_exit"], row["script_commands"],
                                  row["script_wall"], row["check"]),
                  flush=True)
    finally:
        server.stop()
    with open(os.path.join(results, "ftp-rtt.json"), "w") as f:
        json.dump({"connect_ms": rtt, "rtt_ms": want_ms, "runs": runs,
                   "rows": rows}, f,
                  indent=1)


if __name__ == "__main__":
    main()
