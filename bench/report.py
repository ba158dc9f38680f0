#!/usr/bin/python3
"""Writes bench/RESULTS.md from the hyperfine JSON files of bench/run.sh.

    bench/report.py RESULTS-DIR OUTPUT

Each ratio is the work's time over its baseline's: median over median, with
min over min and max over max beside it. OUTPUT "-" prints the report only;
otherwise it is written to OUTPUT and its table printed as well.
"""
import datetime
import json
import os
import statistics
import subprocess
import sys

# id, scenario, work, baseline, goal ratio
SCENARIOS = [
    ("cost", "cost per run", "`--get-dumps-storage-credentials`",
     "empty `main` linked against the same libraries", 1.5),
    ("list1000", "listing, 1,000 backups", "`--get-dump-list`",
     "`find` + `cat` of the same discovered dirs and info XMLs", 2.0),
    ("list10000", "listing, 10,000 backups", "`--get-dump-list`",
     "`find` + `cat` of the same discovered dirs and info XMLs", 2.0),
    ("info", "one backup", "`--get-dump-info` in the 10,000-backup storage",
     "the same in a storage of one backup", 1.5),
    ("du", "disk usage", "`--get-domain-dumps-disc-usage`, 10,000 backups",
     "`find` + `cat` as for listing", 3.0),
    ("join", "joining", "`--export-file-as-file` of %s MiB in 10 parts, "
     "local to local",
     "`cat` of the parts into one file", 1.1),
    ("import", "importing", "`--import-file-as-dump` of a %s MiB exported "
     "backup", "`tar -xzf` of the same archive into a fresh directory", 1.2),
    ("ftp-list-long", "FTP listing", "`--get-ftp-dump-list` of a directory "
     "of 5,000 files on the loopback server",
     "`curl` long listing (LIST) of the same directory", 1.2),
    ("ftp-list", "FTP listing, names only", "the same",
     "`curl --list-only` (NLST) of the same directory", None),
    ("ftp-get", "FTP transfer", "`--export-file-as-file` of %s MiB from the "
     "FTP server to a local storage", "`curl` download of the same file", 1.2),
    ("ftp-put", "FTP upload", "`--export-file-as-file` of %s MiB from a "
     "local storage to the FTP server", "`curl -T` upload of the same file",
     1.2),
    ("ftps-get", "FTPS transfer", "`--export-file-as-file` of %s MiB from "
     "the FTP over TLS server to a local storage",
     "`curl --ssl-reqd` download of the same file", 1.2),
    ("ftps-put", "FTPS upload", "`--export-file-as-file` of %s MiB from a "
     "local storage to the FTP over TLS server",
     "`curl --ssl-reqd -T` upload of the same file", 1.2),
    ("sftp-get", "SFTP transfer", "`--export-file-as-file` of %s MiB from "
     "OpenSSH's SFTP server to a local storage",
     "`curl` download of the same file", 1.2),
    ("sftp-put", "SFTP upload", "`--export-file-as-file` of %s MiB from a "
     "local storage to OpenSSH's SFTP server",
     "`curl -T` upload of the same file", 1.2),
]

# Scenarios whose peak memory is also measured at a small size:
# id, what is moved.
SCALED = [("join", "the joined backup"), ("import", "the imported backup"),
          ("ftp-get", "the fetched file"), ("ftp-put", "the uploaded file")]

# Peak RSS may differ by this much between the sizes and still count as not
# growing: 2 MiB or 10 %, whichever is more.
GROWTH_KIB = 2048
GROWTH_SHARE = 0.10


def load(path):
    with open(path) as f:
        return json.load(f)["results"]


def times(result):
    return result["times"]


def pair(results, sid):
    """(work times, baseline times, work KiB, baseline KiB) or None."""
    mem_path = os.path.join(results, sid + ".mem")
    if sid == "info":
        big = os.path.join(results, "info-big.json")
        small = os.path.join(results, "info-small.json")
        if not (os.path.exists(big) and os.path.exists(small)):
            return None
        work, base = load(big)[0], load(small)[0]
    else:
        path = os.path.join(results, sid + ".json")
        if not os.path.exists(path):
            return None
        work, base = load(path)
    with open(mem_path) as f:
        mem = [int(x) for x in f.read().split()]
    return work, base, mem[0], mem[1]


def cpu_ms(result):
    """Mean user + system time of the runs, in milliseconds."""
    return 1000 * (result["user"] + result["system"])


def goal_text(goal):
    return "at most %.1fx" % goal if goal else "none set"


def verdict(ratio, goal):
    if not goal:
        return "informative"
    return "met" if ratio <= goal else "MISSED"


def ms(values):
    return "%.1f ms (%.1f–%.1f)" % (1000 * statistics.median(values),
                                    1000 * min(values), 1000 * max(values))


def sh(command):
    try:
        return subprocess.run(command, shell=True, capture_output=True,
                              text=True).stdout.strip()
    except OSError:
        return ""


def machine():
    lines = ["- date: " + datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
             "- `nproc`: " + sh("nproc"),
             "- memory: " + sh("free -h | awk '/^Mem:/ {print $2 \" total, \" "
                               "$7 \" available\"}'"),
             "- kernel: " + sh("uname -sr"),
             "- load average at the end of the run (other work shares the "
             "machine): " + sh("cut -d' ' -f1-3 /proc/loadavg"),
             "- `lscpu | head`:", "", "```", sh("lscpu | head"), "```",
             "- disk of the storages: " + sh("df -h /tmp | tail -n 1")]
    return "\n".join(lines)


def read_words(results, name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read().split()


def sizes(results):
    """The sizes of the moved files in MiB, as the texts of SCENARIOS need."""
    out = {}
    for sid in ("join", "import", "ftp-get", "ftp-put", "ftps-get",
                "ftps-put", "sftp-get", "sftp-put"):
        size = read_words(results, sid + ".size")
        out[sid] = size[0] if size else "?"
    return out


def memory_rows(results):
    rows = []
    for sid, what in SCALED:
        scale = read_words(results, sid + ".scale")
        if not scale:
            continue
        small_mib, big_mib, small_kib, big_kib = (int(x) for x in scale)
        allowed = max(GROWTH_KIB, GROWTH_SHARE * small_kib)
        grows = big_kib - small_kib > allowed
        rows.append("| %s | %d MiB | %.1f MiB | %d MiB | %.1f MiB | %s |" %
                    (what, small_mib, small_kib / 1024, big_mib,
                     big_kib / 1024, "GROWS" if grows else "does not grow"))
    return rows


# The round-trip scenario (bench/ftp-rtt-scenario.sh): its section, and the
# goals it is judged by: at most this many commands more than the ftplib
# client sends, and at most this wall-time ratio.
RTT_HEADING = "## FTP round trips at 50 ms"
RTT_COMMAND_SLACK = 5
RTT_GOAL = 1.5


def rtt_verdict(row):
    missed = []
    if row["tool_exit"] != "0":
        missed.append("FAILS (exit %s)" % row["tool_exit"])
    elif not row["check_ok"]:
        missed.append("WRONG RESULT")
    if row["tool_commands"] > row["script_commands"] + RTT_COMMAND_SLACK:
        missed.append("commands MISSED")
    if row["tool_wall"] > RTT_GOAL * row["script_wall"]:
        missed.append("time MISSED")
    return ", ".join(missed) or "met"


def rtt_section(results):
    """The Markdown section of the round-trip scenario, or None when it was
    not selected."""
    path = os.path.join(results, "ftp-rtt.json")
    skipped = os.path.join(results, "ftp-rtt.skipped")
    if not os.path.exists(path):
        if not os.path.exists(skipped):
            return None
        with open(skipped) as f:
            return "%s\n\nNot run: %s\n" % (RTT_HEADING, f.read().strip())
    with open(path) as f:
        data = json.load(f)
    rows = []
    for r in data["rows"]:
        gaps = "%.2f s / %.2f s" % (r["tool_gap"], r["script_gap"]) \
            if "tool_gap" in r else "–"
        rows.append("| %s | %d / %d | %.2f s / %.2f s | **%.2fx** | %s | %s "
                    "| %s | %s |" % (r["title"], r["tool_commands"],
                                     r["script_commands"], r["tool_wall"],
                                     r["script_wall"],
                                     r["tool_wall"] / r["script_wall"], gaps,
                                     r["tool_exit"], r["check"],
                                     rtt_verdict(r)))
    return (
        "%s\n\n"
        "Written by `bench/run.sh --only ftp-rtt` (%s). Client and server "
        "run in a network namespace of their own, loopback only (MTU 1500), "
        "where an iptables NFQUEUE rule hands every packet to "
        "`kmx-nfq-delay` (`bench/nfq_delay.cpp`), which holds it %.0f ms: "
        "the TCP connect time measured before the runs was **%.1f ms**. The "
        "server is pyftpdlib (`bench/rtt-ftp-server.py`), which logs every "
        "command it receives; the floor is `bench/rtt-ftplib.py`, a minimal "
        "ftplib client doing the same observable work (one login, each "
        "directory it must look at listed once with MLSD, the same "
        "transfers and deletions). The server tree is restored before every "
        "run; commands and wall times (whole processes) are medians of %d "
        "run(s). kmx-ras runs in passive mode except for `--get-dump-list`, "
        "whose storage comes from `DUMP_D` and is always active, and so is "
        "the client's there. The result column compares what kmx-ras left "
        "on the server with what the client left (or checks its output); "
        "the output and commands of the last run of each are written to "
        "`results/ftp-rtt-*.log` under the work directory (kept when "
        "`--work` is given). The longest pause between two commands that "
        "the server received in one run shows stalls of the client: at this "
        "round trip a command follows the answer to the one before after "
        "about %.0f ms, so a pause of a second or more that the script does "
        "not make is the client waiting for nothing (such as libcurl's "
        "pause before opening a passive data connection).\n\n"
        "Goal of each row: kmx-ras succeeds with the client's result, sends "
        "at most %d commands more than the client and takes at most %.1fx "
        "its wall time.\n\n"
        "| operation | commands, tool / script | wall at %.0f ms, tool / "
        "script | ratio | longest pause between commands, tool / script | "
        "tool exit code | result | verdict |\n"
        "|---|---|---|---|---|---|---|---|\n%s\n" %
        (RTT_HEADING, datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
         data["rtt_ms"] / 2, data["connect_ms"], data["runs"],
         data["rtt_ms"], RTT_COMMAND_SLACK, RTT_GOAL, data["rtt_ms"],
         "\n".join(rows)))


def replace_rtt_section(path, section):
    """Puts SECTION in place of the round-trip section of the results file
    PATH (before "## Machine" when it has none)."""
    with open(path) as f:
        lines = f.read().split("\n")
    start = next((i for i, l in enumerate(lines) if l == RTT_HEADING), None)
    if start is None:
        start = next((i for i, l in enumerate(lines) if l == "## Machine"),
                     len(lines))
        end = start
    else:
        end = next((i for i in range(start + 1, len(lines))
                    if lines[i].startswith("## ")), len(lines))
    new = lines[:start] + section.rstrip("\n").split("\n") + [""] + \
        lines[end:]
    with open(path, "w") as f:
        f.write("\n".join(new))


def main():
    results, output = sys.argv[1], sys.argv[2]
    rows = []
    notes = []
    medians = {}
    moved = sizes(results)
    for sid, title, work_text, base_text, goal in SCENARIOS:
        if "%s" in work_text:
            work_text = work_text % moved.get(sid, "?")
        got = pair(results, sid)
        if got is None:
            skipped = os.path.join(results, sid + ".skipped")
            if output == "-" and not os.path.exists(skipped):
                continue  # not selected
            why = open(skipped).read().strip() if os.path.exists(skipped) \
                else "not measured"
            rows.append("| %s | %s | %s | – | – | – | – | – | %s | not run: %s |"
                        % (title, work_text, base_text, goal_text(goal), why))
            continue
        work_run, base_run, work_kib, base_kib = got
        work, base = times(work_run), times(base_run)
        medians[sid] = statistics.median(work)
        ratio = statistics.median(work) / statistics.median(base)
        rows.append(
            "| %s | %s | %s | %s | %s | **%.2fx** (%.2f–%.2f) | %.1f / %.1f | %.1f / %.1f | "
            "%s | %s |" %
            (title, work_text, base_text, ms(work), ms(base), ratio,
             min(work) / min(base), max(work) / max(base), cpu_ms(work_run),
             cpu_ms(base_run), work_kib / 1024,
             base_kib / 1024, goal_text(goal), verdict(ratio, goal)))
    if "list1000" in medians and "list10000" in medians:
        scale = medians["list10000"] / medians["list1000"]
        notes.append("- listing scale: 10x the backups took **%.2fx** the time "
                     "(goal at most 12x): %s" %
                     (scale, "met" if scale <= 12 else "MISSED"))
    mem_rows = memory_rows(results)
    table = ("| scenario | work | baseline | work time | baseline time | "
             "ratio | mean CPU ms, user + system (work / baseline) | "
             "peak RSS MiB (work / baseline) | goal | verdict |\n"
             "|---|---|---|---|---|---|---|---|---|---|\n" +
             "\n".join(rows) + "\n\n")
    if mem_rows:
        table += ("Peak memory of kmx-ras against the size of the files moved "
                  "(GNU time's maximum resident set size of the process and "
                  "the children it waited for; \"does not grow\" allows "
                  "2 MiB or 10 %, whichever is more):\n\n"
                  "| files moved | small size | peak RSS | large size | "
                  "peak RSS | verdict |\n|---|---|---|---|---|---|\n" +
                  "\n".join(mem_rows) + "\n\n")
    rtt = rtt_section(results)
    if rows or output != "-":
        print(table + "\n".join(notes[:1]))
    if rtt:
        print("\n" + rtt)
    if output == "-":
        if rtt:
            results_md = os.path.join(
                os.path.dirname(os.path.abspath(__file__)), "RESULTS.md")
            replace_rtt_section(results_md, rtt)
            print("Section \"%s\" of %s replaced" % (RTT_HEADING[3:],
                                                     results_md))
        return
    with open(output, "w") as out:
        out.write("# Benchmark results\n\n"
                  "Written by `bench/run.sh` (whole processes timed with "
                  "hyperfine, peak memory from GNU time). Each ratio is the "
                  "median time of the work over the median time of its "
                  "baseline, with min/min and max/max in brackets; times are "
                  "wall-clock median (min–max) of the runs. The verdicts "
                  "judge the wall-clock median ratio.\n\n")
        out.write(table)
        notes += [
            "- The disk-usage baseline is the whole-storage `find` + `cat` of "
            "the listing rows, while the command reads one domain's "
            "directory; its ratio only shows that the command does not scan "
            "the storage.",
            "- The listing storages put half of every object's backups under "
            "one date label (1012031530), so the all-objects reduction "
            "compares thousands of backups of one date.",
            "- The empty `main` loads libboost_system, which kmx-ras does not "
            "(the linker drops it there), so its floor is slightly higher.",
            "- Other work shares the machine (see the load average below); "
            "repeat the run for steadier numbers."]
        out.write("\n".join(notes) + "\n\n")
        if rtt:
            out.write(rtt + "\n")
        out.write("## Machine\n\n" + machine() + "\n")
        # The hand-written analysis of the goals missed, kept across runs.
        analysis = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "ANALYSIS.md")
        if os.path.exists(analysis):
            with open(analysis) as f:
                out.write("\n" + f.read())
    print("Results written to " + output)


if __name__ == "__main__":
    main()
