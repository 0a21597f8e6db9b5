#!/usr/bin/env python3
"""Whole-process benchmark of zuduvora against the machine's limits and awk.

For each generated log (page cache hot, 10 MSNs) it runs, in alternating
rounds: zuduvora, `cat log > /dev/null` (the read limit), `cat log > file`
(the read-and-write limit) and the awk program in report.awk.  Every run
writes into an output directory emptied by deleting its files, outside the
timed part.  It prints wall-time medians, the medians of the per-round ratios,
and zuduvora's peak RSS against the bytes of the outgoing lines.

Logs and outputs live under --work, by default on tmpfs (/dev/shm), where a
sync costs nothing.  With --disk DIR the same runs go to a work directory on
a disk, and every peer makes its output durable as the tool does with its
fsyncs: `cat log > file && sync file`, and awk followed by a `sync` of its
reports.  --cores 0,1 runs every command under `taskset -c 0,1`.  --msn-rss
adds the tool's peak RSS for 1 and for 10 MSNs against the bytes of the
calls of those MSNs.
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


def awk_argv(args, log, out_dir, msns):
    return [args.awk, "-v", f"DIR={out_dir}", "-v", f"MSNS={msns}",
            "-f", os.path.join(HERE, "report.awk"), log]


def cat_file_argv(log, out_dir, durable):
    """`cat log > file` into out_dir; on a disk (durable) followed by a sync
    of the file, so that its output is on disk before it ends, as the tool's
    reports are."""
    script = 'cat "$0" > "$1" && sync "$1"' if durable else 'cat "$0" > "$1"'
    return ["sh", "-c", script, log, os.path.join(out_dir, "copy")]


def bench_log(args, log, label, out_dir, durable):
    tool = os.path.join(args.build, "zuduvora")
    msns = "10"
    pre = args.prefix
    subprocess.run(["cat", log], stdout=subprocess.DEVNULL, check=True)

    # The awk program must do the very same job.
    empty_dir(out_dir)
    status = run_timed([tool, log, out_dir, msns])[2]
    if status != 1:
        sys.exit(f"zuduvora ended with status {status} on {log}")
    expected, stored = read_reports(out_dir, 10)
    empty_dir(out_dir)
    run_timed(awk_argv(args, log, out_dir, 10))
    if read_reports(out_dir, 10)[0] != expected:
        sys.exit(f"the awk reports differ from zuduvora's on {log}")

    cat_file = cat_file_argv(log, out_dir, durable)
    if durable:
        # Each peer's output on disk before it ends, as the tool's reports.
        awk = ["sh", "-c", '"$@" && sync "$0"/logfile.*', out_dir,
               *awk_argv(args, log, out_dir, 10)]
    else:
        awk = awk_argv(args, log, out_dir, 10)
    commands = {
        "zuduvora": lambda: run_timed(pre + [tool, log, out_dir, msns]),
        "cat > /dev/null": lambda: run_timed(pre + ["cat", log]),
        "cat > file": lambda: run_timed(pre + cat_file),
        "awk": lambda: run_timed(pre + awk),
    }
    times = {name: [] for name in commands}
    rss = []
    for _ in range(args.rounds):
        for name, command in commands.items():
            if name == "awk" and (args.skip_awk_rounds or label in args.no_awk):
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
        "vs_cat_file": statistics.median(
            t / c for t, c in zip(tool_times, times["cat > file"])),
        "rss": max(rss),
        "stored": stored,
    }
    return result


def msn_rss(args, log, out_dir, counts=(1, 10)):
    """The tool's peak RSS for each MSN count, with the bytes of the calls
    of those MSNs, the highest of --rounds runs."""
    tool = os.path.join(args.build, "zuduvora")
    rows = []
    for msns in counts:
        peaks = []
        for _ in range(args.rounds):
            empty_dir(out_dir)
            _, peak, status = run_timed(args.prefix + [tool, log, out_dir, str(msns)])
            if status != 1:
                sys.exit(f"zuduvora ended with status {status} on {log}")
            peaks.append(peak)
        stored = read_reports(out_dir, msns)[1]
        empty_dir(out_dir)
        rows.append((msns, max(peaks), stored))
    return rows


def growth(args, small_log, large_log, out_dir, durable, idle=10):
    """The time on the large log over the time on the small one, for the
    tool and for the machine's own limits (`cat log > /dev/null` and
    `cat log > file`), measured so that both logs meet the same state of the
    machine, in two ways: each run right after a run of the same command on
    the same log, which has just given back the memory it needs, and each
    run after `idle` seconds of rest.  (On a virtual machine, memory left
    free for a few seconds may go back to the host and cost much more to
    touch again.)  Returns, for each way and command, the median times on
    the small and the large log."""
    tool = os.path.join(args.build, "zuduvora")
    commands = {
        "zuduvora": lambda log: args.prefix + [tool, log, out_dir, "10"],
        "cat > /dev/null": lambda log: args.prefix + ["cat", log],
        "cat > file": lambda log: args.prefix + cat_file_argv(log, out_dir, durable),
    }
    # Each way: its label, and whether a run of the same command goes first.
    ways = (("each right after a run of the same command on the same log", True),
            (f"each after {idle} s of rest", False))
    times = {(way, name): {small_log: [], large_log: []}
             for way, _ in ways for name in commands}
    for _ in range(args.rounds):
        for way, warm in ways:
            for name, argv in commands.items():
                for log in (small_log, large_log):
                    empty_dir(out_dir)
                    if warm:
                        run_timed(argv(log))
                        empty_dir(out_dir)
                    else:
                        time.sleep(idle)
                    wall, _, status = run_timed(argv(log))
                    expected = 1 if name == "zuduvora" else 0
                    if status != expected:
                        sys.exit(f"{name} ended with status {status} on {log}")
                    times[way, name][log].append(wall)
                    if args.verbose:
                        print(f"  growth, {way}: {name} {os.path.basename(log)} {wall:.3f} s",
                              file=sys.stderr)
    empty_dir(out_dir)
    return {key: (statistics.median(t[small_log]), statistics.median(t[large_log]))
            for key, t in times.items()}


def print_table(results):
    print("| log | zuduvora | cat > /dev/null | cat > file | awk | "
          "zuduvora / cat > /dev/null | awk / zuduvora | zuduvora / cat > file | "
          "peak RSS | outgoing bytes | RSS / outgoing | "
          "RSS limit (1.25 x outgoing + 16 MiB) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        m = r["medians"]
        awk = f"{m['awk']:.3f} s" if "awk" in m else "-"
        speedup = f"{r['awk_speedup']:.1f}" if r["awk_speedup"] else "-"
        print(f"| {r['label']} | {m['zuduvora']:.3f} s | {m['cat > /dev/null']:.3f} s | "
              f"{m['cat > file']:.3f} s | {awk} | {r['vs_cat']:.1f} | {speedup} | "
              f"{r['vs_cat_file']:.2f} | "
              f"{r['rss'] / MIB:.1f} MiB | {r['stored'] / MIB:.1f} MiB | "
              f"{r['rss'] / max(r['stored'], 1):.2f} | "
              f"{(1.25 * r['stored'] + 16 * MIB) / MIB:.1f} MiB |")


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
    parser.add_argument("--disk", metavar="DIR",
                        help="write the outputs to DIR on a disk, every peer's made durable")
    parser.add_argument("--cores", help="run every command under taskset -c CORES")
    parser.add_argument("--large", action="store_true",
                        help="a 4 GiB log too (without awk rounds), and the growth "
                             "from 1 GiB measured apart, the tool's and cat's")
    parser.add_argument("--msn-rss", action="store_true",
                        help="peak RSS for 1 and 10 MSNs on the 1 GiB log")
    args = parser.parse_args()
    args.prefix = ["taskset", "-c", args.cores] if args.cores else []
    args.no_awk = {"4 GiB typical"}
    os.makedirs(args.work, exist_ok=True)
    out_dir = os.path.join(args.disk or args.work, "out")

    if args.small:
        logs = [(4 * MIB, "typical"), (4 * MIB, "worst")]
        args.rounds = min(args.rounds, 2)
    else:
        logs = [(100 * MIB, "typical"), (1024 * MIB, "typical"), (100 * MIB, "worst")]
        if args.large:
            logs.append((4096 * MIB, "typical"))

    if args.only:
        logs = [(size, mode) for size, mode in logs if args.only in f"{human(size)} {mode}"]
    results = []
    rss_rows = []
    growth_logs = {}
    for size, mode in logs:
        log = make_log(args.build, args.work, size, mode)
        label = f"{human(size)} {mode}"
        results.append(bench_log(args, log, label, out_dir, bool(args.disk)))
        if args.msn_rss and label == "1 GiB typical":
            rss_rows = msn_rss(args, log, out_dir)
        if args.large and label in ("1 GiB typical", "4 GiB typical"):
            growth_logs[label] = log  # kept for the growth rounds
        elif not args.keep:
            os.unlink(log)
    growth_times = None
    if len(growth_logs) == 2:
        growth_times = growth(args, growth_logs["1 GiB typical"],
                              growth_logs["4 GiB typical"], out_dir, bool(args.disk))
        if not args.keep:
            for log in growth_logs.values():
                os.unlink(log)

    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    where = f"outputs on disk in {args.disk}, made durable" if args.disk else \
        f"work directory {args.work}"
    cores = f"taskset -c {args.cores}" if args.cores else f"{os.cpu_count()} cores"
    print(f"Machine: {cpu}, {os.cpu_count()} cores, {platform.system()} "
          f"{platform.release()}; {datetime.date.today().isoformat()}; "
          f"awk is {os.path.basename(args.awk)}; {args.rounds} rounds; "
          f"{where}; {cores}")
    print()
    print_table(results)
    by_label = {r["label"]: r["medians"]["zuduvora"] for r in results}
    if "1 GiB typical" in by_label and "100 MiB typical" in by_label:
        print()
        print(f"1 GiB run / 100 MiB run: "
              f"{by_label['1 GiB typical'] / by_label['100 MiB typical']:.1f}")
    if "1 GiB typical" in by_label and "4 GiB typical" in by_label:
        print(f"4 GiB run / 1 GiB run, from the table: "
              f"{by_label['4 GiB typical'] / by_label['1 GiB typical']:.2f}")
    if growth_times:
        print()
        print("| 4 GiB run / 1 GiB run, measured apart | zuduvora | cat > /dev/null | cat > file |")
        print("|---|---|---|---|")
        for way in dict.fromkeys(way for way, _ in growth_times):
            cells = []
            for name in ("zuduvora", "cat > /dev/null", "cat > file"):
                small, large = growth_times[way, name]
                cells.append(f"{large / small:.2f} ({large:.3f} s / {small:.3f} s)")
            print(f"| {way} | " + " | ".join(cells) + " |")
    if rss_rows:
        print()
        print("| MSNs | peak RSS | outgoing bytes of those MSNs | "
              "RSS limit (1.25 x outgoing + 16 MiB) | within |")
        print("|---|---|---|---|---|")
        for msns, peak, stored in rss_rows:
            limit = 1.25 * stored + 16 * MIB
            print(f"| {msns} | {peak / MIB:.1f} MiB | {stored / MIB:.1f} MiB | "
                  f"{limit / MIB:.1f} MiB | {'yes' if peak <= limit else 'no'} |")


if __name__ == "__main__":
    main()
