#!/usr/bin/env python3
"""Whole-process benchmark of zuduvora against the machine's limits and awk.

For each generated log (page cache hot, 10 MSNs) it runs, in alternating
rounds: zuduvora, `cat log > /dev/null` (the read limit), `cat log > file`
(the read-and-write limit) and the awk program in report.awk.  Every run
writes into an output directory emptied by deleting its files, outside the
timed part.  It prints wall-time medians, the medians of the per-round ratios,
and zuduvora's peak RSS against the bytes of the outgoing lines.

Logs and outputs live under --work, by default on tmpfs (/dev/shm): the
reports are fsynced, and a disk would measure the disk, not the tool.
"""

import argparse
import datetime
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20
HEADER_ROWS = 3  # heading, empty row, totals row


def run_timed(argv, stdout=subprocess.DEVNULL, cwd=None):
    """Runs argv; returns (wall seconds, peak RSS in bytes, exit status)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=stdout, cwd=cwd)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def empty_dir(path):
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        os.unlink(os.path.join(path, name))


def read_reports(path, msns):
    """A digest of each report, and the bytes of the outgoing lines in them
    (line ends left out).  Streams the files: this process must stay small,
    since a child's peak RSS starts from its parent's at fork."""
    digests = []
    stored = 0
    for n in range(msns):
        digest = hashlib.sha256()
        size = rows = 0
        tail = b""
        with open(os.path.join(path, f"logfile.{n}"), "rb") as report:
            while chunk := report.read(MIB):
                digest.update(chunk)
                size += len(chunk)
                rows += chunk.count(b"\n")
                tail = (tail + chunk)[-512:]
        digests.append(digest.hexdigest())
        # Less the heading, the empty row, the totals row and every CR LF.
        totals_row = tail.split(b"\r\n")[-2]
        stored += size - (252 + 16 + len(totals_row)) - 2 * rows
    return digests, stored


def make_log(build, work, size, mode):
    path = os.path.join(work, f"log-{mode}-{size}")
    if not os.path.exists(path):
        with open(path + ".tmp", "wb") as out:
            subprocess.run([os.path.join(build, "bench", "zuduvora_make_log"),
                            str(size), mode], stdout=out, check=True)
        os.rename(path + ".tmp", path)
    return path


def human(size):
    return f"{size // MIB} MiB" if size < 1024 * MIB else f"{size // (1024 * MIB)} GiB"


def bench_log(args, log, label):
    out_dir = os.path.join(args.work, "out")
    tool = os.path.join(args.build, "zuduvora")
    msns = "10"
    subprocess.run(["cat", log], stdout=subprocess.DEVNULL, check=True)

    # The awk program must do the very same job.
    empty_dir(out_dir)
    status = run_timed([tool, log, out_dir, msns])[2]
    if status != 1:
        sys.exit(f"zuduvora ended with status {status} on {log}")
    expected, stored = read_reports(out_dir, 10)
    empty_dir(out_dir)
    run_timed([args.awk, "-v", f"DIR={out_dir}", "-v", "MSNS=10",
               "-f", os.path.join(HERE, "report.awk"), log])
    if read_reports(out_dir, 10)[0] != expected:
        sys.exit(f"the awk reports differ from zuduvora's on {log}")

    commands = {
        "zuduvora": lambda: run_timed([tool, log, out_dir, msns]),
        "cat > /dev/null": lambda: run_timed(["cat", log]),
        "cat > file": lambda: run_timed(
            ["sh", "-c", 'cat "$0" > "$1"', log, os.path.join(out_dir, "copy")]),
        "awk": lambda: run_timed(
            [args.awk, "-v", f"DIR={out_dir}", "-v", "MSNS=10",
             "-f", os.path.join(HERE, "report.awk"), log]),
    }
    times = {name: [] for name in commands}
    rss = []
    for _ in range(args.rounds):
        for name, command in commands.items():
            if name == "awk" and args.skip_awk_rounds:
                continue
            empty_dir(out_dir)
            wall, peak, _ = command()
            times[name].append(wall)
            if args.verbose:
                print(f"  {label}: {name} {wall:.3f} s", file=sys.stderr)
            if name == "zuduvora":
                rss.append(peak)
    empty_dir(out_dir)

    tool_times = times["zuduvora"]
    result = {
        "label": label,
        "medians": {name: statistics.median(t) for name, t in times.items() if t},
        "vs_cat": statistics.median(
            t / c for t, c in zip(tool_times, times["cat > /dev/null"])),
        "awk_speedup": statistics.median(
            a / t for t, a in zip(tool_times, times["awk"])) if times["awk"] else None,
        "rss": max(rss),
        "stored": stored,
    }
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    default_work = "/dev/shm/zuduvora-bench" if os.path.isdir("/dev/shm") else "/tmp/zuduvora-bench"
    parser.add_argument("--work", default=default_work)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--awk", default=shutil.which("mawk") or "awk")
    parser.add_argument("--small", action="store_true",
                        help="a few MiB only, to keep the script working (CI)")
    parser.add_argument("--skip-awk-rounds", action="store_true",
                        help=argparse.SUPPRESS)
    parser.add_argument("--keep", action="store_true", help="keep the logs")
    parser.add_argument("--verbose", action="store_true",
                        help="print every run's time on standard error")
    parser.add_argument("--only", help="run only the logs whose label has this")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    if args.small:
        logs = [(4 * MIB, "typical"), (4 * MIB, "worst")]
        args.rounds = min(args.rounds, 2)
    else:
        logs = [(100 * MIB, "typical"), (1024 * MIB, "typical"), (100 * MIB, "worst")]

    if args.only:
        logs = [(size, mode) for size, mode in logs if args.only in f"{human(size)} {mode}"]
    results = []
    for size, mode in logs:
        log = make_log(args.build, args.work, size, mode)
        results.append(bench_log(args, log, f"{human(size)} {mode}"))
        if not args.keep:
            os.unlink(log)

    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    print(f"Machine: {cpu}, {os.cpu_count()} cores, {platform.system()} "
          f"{platform.release()}; {datetime.date.today().isoformat()}; "
          f"awk is {os.path.basename(args.awk)}; {args.rounds} rounds; "
          f"work directory {args.work}")
    print()
    print("| log | zuduvora | cat > /dev/null | cat > file | awk | "
          "zuduvora / cat > /dev/null | awk / zuduvora | peak RSS | outgoing bytes | RSS / outgoing | "
          "RSS limit (1.25 x outgoing + 16 MiB) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        m = r["medians"]
        awk = f"{m['awk']:.3f} s" if "awk" in m else "-"
        speedup = f"{r['awk_speedup']:.1f}" if r["awk_speedup"] else "-"
        print(f"| {r['label']} | {m['zuduvora']:.3f} s | {m['cat > /dev/null']:.3f} s | "
              f"{m['cat > file']:.3f} s | {awk} | {r['vs_cat']:.1f} | {speedup} | "
              f"{r['rss'] / MIB:.1f} MiB | {r['stored'] / MIB:.1f} MiB | "
              f"{r['rss'] / max(r['stored'], 1):.2f} | "
              f"{(1.25 * r['stored'] + 16 * MIB) / MIB:.1f} MiB |")
    if len(results) == 3:
        ratio = results[1]["medians"]["zuduvora"] / results[0]["medians"]["zuduvora"]
        print()
        print(f"1 GiB run / 100 MiB run: {ratio:.1f}")


if __name__ == "__main__":
    main()
