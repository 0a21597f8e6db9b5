#!/usr/bin/env python3
"""Whole-process benchmark of zuduvora against the machine's limits and awk.

For each generated log (page cache hot, 10 MSNs) it runs, in alternating
rounds: zuduvora, the job's floor (zuduvora_floor, bench/floor.cc: five
threads `pread` the log in 1 MiB pieces while one thread a report appends
as many bytes as the tool's report holds from a 1 MiB buffer), `cat log >
/dev/null` (the read limit), `cat log > file` (the read-and-write limit,
the file beside the reports) and the awk program in report.awk.  Every run
writes into an output directory emptied by deleting its files, outside the
timed part.  It prints wall-time medians, the medians of the per-round
ratios (zuduvora / floor, zuduvora / `cat log > file`...), the median
processor time (user and system, from wait4) of the tool and of the floor,
zuduvora's peak RSS and peak anonymous memory against the bytes of the
outgoing lines, and a summary of the targets this run measured.

The logs live in --work, by default /var/tmp/zuduvora-bench: on a disk, hot
in its page cache, as a user's logs are (--logs-on-tmpfs: /dev/shm instead).
The reports go to a fresh directory on tmpfs (/dev/shm), where a sync costs
nothing.  With --disk DIR they go to a fresh directory in DIR on a disk, and
every peer makes its output durable as the tool does with its fsyncs:
`cat log > file && sync file`, awk followed by a `sync` of its reports, and
the floor with --durable (write-back asked every MiB, each report and the
directory synced at the end).
With --small both the logs and the reports stay under --work, if given.

The logs are a typical one of 100 MiB and of 1 GiB, a worst case of
100 MiB (every call outgoing on MSN 0, lines of 250 to 255 bytes) and the
longest of 1 GiB (the same, every line 255 bytes; no awk rounds).  The
1 GiB typical log (with --small the small typical one) is also fed to the
tool through a pipe, `cat log | zuduvora - out 10`, timed as a whole in
alternating rounds with its floor, `cat log | cat > /dev/null`, with the
tool's processor time and its peak anonymous memory against 1.25 x the
report bytes + 16 MiB.

Peak RSS is ru_maxrss.  Peak anonymous memory is the highest RssAnon of
/proc/<pid>/status, sampled every few milliseconds on a thread while the
child runs; a peak between two samples, or right before the exit, can be
missed.  --cores 0,1 runs every command under `taskset -c 0,1`.  --msn-rss
adds the tool's peak memory for 1 and for 10 MSNs against the bytes of the
calls of those MSNs.
"""

import argparse
import collections
import datetime
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20
SAMPLE_INTERVAL = 0.002  # seconds between two samples of RssAnon

# A timed run: wall seconds, peak RSS (ru_maxrss) and peak sampled RssAnon in
# bytes (None where /proc gave none), exit status, the samples taken, and the
# processor time (user and system) in seconds.
Run = collections.namedtuple("Run", "wall rss anon status samples cpu")


class AnonSampler:
    """Samples the RssAnon of one running process after another on a thread
    of its own, started once so that no run pays for starting a thread, and
    keeps the highest.  The /proc/<pid> directory is opened before the
    process can have been reaped, so that a sample never reads another
    process that got the same pid: once it is gone, opening fails."""

    def __init__(self):
        self._go = threading.Event()
        self._stop = threading.Event()
        self._done = threading.Event()
        self._dir = None
        self.peak = None
        self.samples = 0
        threading.Thread(target=self._run, daemon=True).start()

    def start(self, pid):
        try:
            self._dir = os.open(f"/proc/{pid}", os.O_RDONLY | os.O_DIRECTORY)
        except OSError:
            self._dir = None
            return
        self.peak = None
        self.samples = 0
        self._stop.clear()
        self._go.set()

    def finish(self):
        """Stops sampling; returns the highest RssAnon in bytes (None if
        there was none) and the number of samples."""
        if self._dir is None:
            return None, 0
        self._stop.set()
        self._done.wait()
        self._done.clear()
        os.close(self._dir)
        self._dir = None
        return self.peak, self.samples

    def _sample(self):
        try:
            fd = os.open("status", os.O_RDONLY, dir_fd=self._dir)
        except OSError:
            return
        try:
            data = os.read(fd, 16384)
        except OSError:
            return
        finally:
            os.close(fd)
        # A zombie, its memory given back, has no RssAnon line.
        at = data.find(b"\nRssAnon:")
        if at < 0:
            return
        anon = int(data[at + 9:data.find(b"kB", at)]) * 1024
        self.samples += 1
        if self.peak is None or anon > self.peak:
            self.peak = anon

    def _run(self):
        while True:
            self._go.wait()
            self._go.clear()
            self._sample()
            while not self._stop.wait(SAMPLE_INTERVAL):
                self._sample()
            self._done.set()


SAMPLER = AnonSampler()


def run_timed(argv, stdout=subprocess.DEVNULL):
    """Runs argv, sampling its anonymous memory; returns a Run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=stdout)
    SAMPLER.start(proc.pid)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    anon, samples = SAMPLER.finish()
    return Run(wall, usage.ru_maxrss * 1024, anon, proc.returncode, samples,
               usage.ru_utime + usage.ru_stime)


def run_pipe_timed(prefix, log, tool_argv):
    """`cat log | tool_argv`, timed as a whole, from the start of cat to the
    end of both; the Run is the tool's, with cat's exit status beside it."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    try:
        cat = subprocess.Popen(prefix + ["cat", log], stdout=write_end)
        tool = subprocess.Popen(tool_argv, stdin=read_end, stdout=subprocess.DEVNULL)
    finally:
        # The tool sees the end of its input only once no one else holds the
        # pipe's writing end.
        os.close(read_end)
        os.close(write_end)
    SAMPLER.start(tool.pid)
    _, status, usage = os.wait4(tool.pid, 0)
    _, cat_status, _ = os.wait4(cat.pid, 0)
    wall = time.perf_counter() - start
    tool.returncode = os.waitstatus_to_exitcode(status)
    cat.returncode = os.waitstatus_to_exitcode(cat_status)
    anon, samples = SAMPLER.finish()
    return (Run(wall, usage.ru_maxrss * 1024, anon, tool.returncode, samples,
                usage.ru_utime + usage.ru_stime), cat.returncode)


def empty_dir(path):
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        os.unlink(os.path.join(path, name))


def read_reports(path, msns):
    """A digest of each report, the bytes of the outgoing lines in them (line
    ends left out), the bytes of the reports and each report's size.
    Streams the files: this process must stay small, since a child's peak
    RSS starts from its parent's at fork."""
    digests = []
    stored = 0
    report_bytes = 0
    sizes = []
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
        report_bytes += size
        sizes.append(size)
    return digests, stored, report_bytes, sizes


def make_log(build, work, size, mode):
    """The log, generated once and written back to its disk before it is
    timed, so that no writeback of it runs beside the rounds."""
    path = os.path.join(work, f"log-{mode}-{size}")
    if not os.path.exists(path):
        partial = f"{path}.{os.getpid()}.tmp"
        with open(partial, "wb") as out:
            subprocess.run([os.path.join(build, "bench", "zuduvora_make_log"),
                            str(size), mode], stdout=out, check=True)
            os.fsync(out.fileno())
        os.rename(partial, path)
    return path


def human(size):
    return f"{size // MIB} MiB" if size < 1024 * MIB else f"{size // (1024 * MIB)} GiB"


def file_system(path):
    """The type of the file system that holds path, from /proc/self/mountinfo
    (the mount with the longest mount point above it)."""
    path = os.path.realpath(path)
    best, kind = "", "unknown file system"
    try:
        with open("/proc/self/mountinfo") as mounts:
            for line in mounts:
                fields, _, rest = line.partition(" - ")
                point = fields.split()[4].encode().decode("unicode_escape")
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best):
                    best, kind = point, rest.split()[0]
    except (OSError, IndexError):
        pass
    return kind


def awk_argv(args, log, out_dir, msns):
    return [args.awk, "-v", f"DIR={out_dir}", "-v", f"MSNS={msns}",
            "-f", os.path.join(HERE, "report.awk"), log]


def cat_file_argv(log, out_dir, durable):
    """`cat log > file` into out_dir; on a disk (durable) followed by a sync
    of the file, so that its output is on disk before it ends, as the tool's
    reports are."""
    script = 'cat "$0" > "$1" && sync "$1"' if durable else 'cat "$0" > "$1"'
    return ["sh", "-c", script, log, os.path.join(out_dir, "copy")]


def floor_argv(args, log, out_dir, sizes, durable):
    """The job's floor: the log read on five threads while one thread a
    report appends that report's bytes from memory (bench/floor.cc)."""
    argv = [os.path.join(args.build, "bench", "zuduvora_floor"), log, out_dir]
    argv += [str(size) for size in sizes]
    return argv + ["--durable"] if durable else argv


def check_status(name, run, log):
    expected = 1 if name == "zuduvora" else 0
    if run.status != expected:
        sys.exit(f"{name} ended with status {run.status} on {log}")


def bench_log(args, log, label, out_dir, durable):
    tool = os.path.join(args.build, "zuduvora")
    msns = "10"
    pre = args.prefix
    subprocess.run(["cat", log], stdout=subprocess.DEVNULL, check=True)

    # The awk program must do the very same job.
    empty_dir(out_dir)
    check_status("zuduvora", run_timed([tool, log, out_dir, msns]), log)
    expected, stored, report_bytes, sizes = read_reports(out_dir, 10)
    empty_dir(out_dir)
    check_status("awk", run_timed(awk_argv(args, log, out_dir, 10)), log)
    if read_reports(out_dir, 10)[0] != expected:
        sys.exit(f"the awk reports differ from zuduvora's on {log}")
    # The floor writes as many bytes to each report as the tool.
    floor = floor_argv(args, log, out_dir, sizes, durable)
    empty_dir(out_dir)
    check_status("floor", run_timed(floor), log)
    for n, size in enumerate(sizes):
        if os.path.getsize(os.path.join(out_dir, f"logfile.{n}")) != size:
            sys.exit(f"the floor's logfile.{n} is not {size} bytes on {log}")

    cat_file = cat_file_argv(log, out_dir, durable)
    if durable:
        # Each peer's output on disk before it ends, as the tool's reports.
        awk = ["sh", "-c", '"$@" && sync "$0"/logfile.*', out_dir,
               *awk_argv(args, log, out_dir, 10)]
    else:
        awk = awk_argv(args, log, out_dir, 10)
    commands = {
        "zuduvora": lambda: run_timed(pre + [tool, log, out_dir, msns]),
        "floor": lambda: run_timed(pre + floor),
        "cat > /dev/null": lambda: run_timed(pre + ["cat", log]),
        "cat > file": lambda: run_timed(pre + cat_file),
        "awk": lambda: run_timed(pre + awk),
    }
    times = {name: [] for name in commands}
    cpu = {name: [] for name in commands}
    tool_runs = []
    for _ in range(args.rounds):
        for name, command in commands.items():
            if name == "awk" and (args.skip_awk_rounds or label in args.no_awk):
                continue
            empty_dir(out_dir)
            run = command()
            check_status(name, run, log)
            times[name].append(run.wall)
            cpu[name].append(run.cpu)
            if args.verbose:
                print(f"  {label}: {name} {run.wall:.3f} s, CPU {run.cpu:.3f} s",
                      file=sys.stderr)
            if name == "zuduvora":
                tool_runs.append(run)
    empty_dir(out_dir)

    tool_times = times["zuduvora"]
    anons = [run.anon for run in tool_runs if run.anon is not None]
    return {
        "label": label,
        "medians": {name: statistics.median(t) for name, t in times.items() if t},
        "cpu": {name: statistics.median(t) for name, t in cpu.items() if t},
        "vs_floor": statistics.median(
            t / f for t, f in zip(tool_times, times["floor"])),
        "vs_cat": statistics.median(
            t / c for t, c in zip(tool_times, times["cat > /dev/null"])),
        "awk_speedup": statistics.median(
            a / t for t, a in zip(tool_times, times["awk"])) if times["awk"] else None,
        "vs_cat_file": statistics.median(
            t / c for t, c in zip(tool_times, times["cat > file"])),
        "rss": max(run.rss for run in tool_runs),
        "anon": max(anons) if anons else None,
        "runs": tool_runs,
        "stored": stored,
        "report_bytes": report_bytes,
        "digests": expected,
    }


def bench_pipe(args, log, label, out_dir, expected):
    """`cat log | zuduvora - out 10` against its floor, `cat log | cat >
    /dev/null`, in alternating rounds, --rounds times; the tool's reports
    are checked to equal those of the tool reading the file first."""
    tool = os.path.join(args.build, "zuduvora")
    readers = {"zuduvora": (args.prefix + [tool, "-", out_dir, "10"], 1),
               "cat": (args.prefix + ["cat"], 0)}
    times = {name: [] for name in readers}
    runs = []
    report_bytes = None
    for _ in range(args.rounds):
        for name, (argv, expected_status) in readers.items():
            empty_dir(out_dir)
            run, cat_status = run_pipe_timed(args.prefix, log, argv)
            if run.status != expected_status:
                sys.exit(f"{name} ended with status {run.status} reading {log} "
                         "through a pipe")
            if cat_status != 0:
                sys.exit(f"cat ended with status {cat_status} writing {log} into a pipe")
            if args.verbose:
                print(f"  {label} through a pipe: {name} {run.wall:.3f} s, "
                      f"CPU {run.cpu:.3f} s", file=sys.stderr)
            times[name].append(run.wall)
            if name != "zuduvora":
                continue
            if report_bytes is None:
                digests, _, report_bytes, _ = read_reports(out_dir, 10)
                if digests != expected:
                    sys.exit(f"the reports from a pipe differ from those from the file {log}")
            runs.append(run)
    empty_dir(out_dir)
    anons = [run.anon for run in runs if run.anon is not None]
    return {
        "label": label,
        "wall": statistics.median(times["zuduvora"]),
        "cat_wall": statistics.median(times["cat"]),
        "vs_cat": statistics.median(t / c for t, c in zip(times["zuduvora"], times["cat"])),
        "cpu": statistics.median(run.cpu for run in runs),
        "rss": max(run.rss for run in runs),
        "anon": max(anons) if anons else None,
        "runs": runs,
        "report_bytes": report_bytes,
    }


def msn_rss(args, log, out_dir, counts=(1, 10)):
    """The tool's peak RSS and peak anonymous memory for each MSN count, with
    the bytes of the calls of those MSNs, the highest of --rounds runs."""
    tool = os.path.join(args.build, "zuduvora")
    rows = []
    for msns in counts:
        runs = []
        for _ in range(args.rounds):
            empty_dir(out_dir)
            run = run_timed(args.prefix + [tool, log, out_dir, str(msns)])
            check_status("zuduvora", run, log)
            runs.append(run)
        stored = read_reports(out_dir, msns)[1]
        empty_dir(out_dir)
        anons = [run.anon for run in runs if run.anon is not None]
        rows.append((msns, max(run.rss for run in runs),
                     max(anons) if anons else None, stored))
    return rows


GROWTH_WARM = "each right after a run of the same command on the same log"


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
    ways = ((GROWTH_WARM, True), (f"each after {idle} s of rest", False))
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
                    run = run_timed(argv(log))
                    check_status(name, run, log)
                    times[way, name][log].append(run.wall)
                    if args.verbose:
                        print(f"  growth, {way}: {name} {os.path.basename(log)} "
                              f"{run.wall:.3f} s", file=sys.stderr)
    empty_dir(out_dir)
    return {key: (statistics.median(t[small_log]), statistics.median(t[large_log]))
            for key, t in times.items()}


def mib(size):
    return "-" if size is None else f"{size / MIB:.1f} MiB"


def print_table(results, durable):
    sync = " && sync" if durable else ""
    print(f"| log | zuduvora | floor | zuduvora / floor | CPU, zuduvora | CPU, floor | "
          f"cat > file{sync} | zuduvora / cat > file{sync} | "
          f"cat > /dev/null | zuduvora / cat > /dev/null | awk{sync} | awk / zuduvora | "
          "peak RSS | peak anon | outgoing bytes | RSS / outgoing | "
          "RSS limit (1.25 x outgoing + 16 MiB) | report bytes |")
    print("|---" * 18 + "|")
    for r in results:
        m = r["medians"]
        cpu = r["cpu"]
        awk = f"{m['awk']:.3f} s" if "awk" in m else "-"
        speedup = f"{r['awk_speedup']:.1f}" if r["awk_speedup"] else "-"
        print(f"| {r['label']} | {m['zuduvora']:.3f} s | {m['floor']:.3f} s | "
              f"{r['vs_floor']:.2f} | {cpu['zuduvora']:.3f} s | {cpu['floor']:.3f} s | "
              f"{m['cat > file']:.3f} s | "
              f"{r['vs_cat_file']:.2f} | {m['cat > /dev/null']:.3f} s | {r['vs_cat']:.1f} | "
              f"{awk} | {speedup} | {mib(r['rss'])} | {mib(r['anon'])} | "
              f"{mib(r['stored'])} | {r['rss'] / max(r['stored'], 1):.2f} | "
              f"{mib(1.25 * r['stored'] + 16 * MIB)} | {mib(r['report_bytes'])} |")


def pipe_limit(pipe):
    return 1.25 * pipe["report_bytes"] + 16 * MIB


def print_pipe(pipe, file_result):
    print("| through a pipe | cat log \\| zuduvora - | cat log \\| cat > /dev/null | "
          "zuduvora / cat | CPU, zuduvora | zuduvora on the file "
          "(table above) | peak RSS | peak anon | report bytes | "
          "anon limit (1.25 x report bytes + 16 MiB) | within |")
    print("|---" * 11 + "|")
    anon = pipe["anon"]
    within = "-" if anon is None else ("yes" if anon <= pipe_limit(pipe) else "no")
    print(f"| {pipe['label']} | {pipe['wall']:.3f} s | {pipe['cat_wall']:.3f} s | "
          f"{pipe['vs_cat']:.2f} | {pipe['cpu']:.3f} s | "
          f"{file_result['medians']['zuduvora']:.3f} s | {mib(pipe['rss'])} | "
          f"{mib(anon)} | {mib(pipe['report_bytes'])} | {mib(pipe_limit(pipe))} | "
          f"{within} |")


def sampling_note(runs):
    """How often RssAnon was sampled in fact, from the runs of the tool."""
    sampled = [run for run in runs if run.samples]
    if not sampled:
        return "peak anon: /proc/<pid>/status gave no RssAnon, so it is not shown"
    gaps = [run.wall / run.samples for run in sampled]
    return (f"peak anon: the highest RssAnon of /proc/<pid>/status, sampled every "
            f"{SAMPLE_INTERVAL * 1000:g} ms while the tool ran (in fact every "
            f"{statistics.median(gaps) * 1000:.1f} ms, median over {len(sampled)} runs "
            f"of the tool; at least {min(run.samples for run in sampled)} samples a run); "
            f"peak RSS: ru_maxrss")


def targets(args, results, pipe, growth_times, out_dir):
    """The targets this run measured: (target, value, met).  They are set for
    the 1 GiB typical log (the logs of --small stand in for it, to keep the
    summary working).  The one against `cat log > file` holds for reports on
    tmpfs or, made durable, on a disk; reports elsewhere (--small with a
    --work on a disk) measure neither."""
    lines = []
    judged = [r for r in results if r["label"] == "1 GiB typical" or args.small]
    results = judged
    if args.disk:
        limit, peer, where = 0.45, "cat log > file && sync file", "reports on disk, durable"
    elif file_system(out_dir) == "tmpfs":
        limit, peer, where = 0.4, "cat log > file", "reports on tmpfs"
    else:
        limit = None
    for r in results if limit else ():
        lines.append((f"zuduvora <= {limit} x {peer}, {where}, {r['label']}",
                      f"{r['vs_cat_file']:.3f}", r["vs_cat_file"] <= limit))
    for r in results:
        if r["awk_speedup"] is not None:
            lines.append((f"awk / zuduvora >= 10, {r['label']}",
                          f"{r['awk_speedup']:.2f}", r["awk_speedup"] >= 10))
    if pipe and pipe["anon"] is not None:
        lines.append((f"peak anon through a pipe <= 1.25 x report bytes + 16 MiB, "
                      f"{pipe['label']}",
                      f"{mib(pipe['anon'])} of {mib(pipe_limit(pipe))}",
                      pipe["anon"] <= pipe_limit(pipe)))
    if growth_times:
        small, large = growth_times[GROWTH_WARM, "zuduvora"]
        lines.append(("growth 4 GiB run / 1 GiB run of zuduvora <= 4.4, "
                      "each right after a run of the same command",
                      f"{large / small:.3f}", large / small <= 4.4))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    place = parser.add_mutually_exclusive_group()
    place.add_argument("--work", metavar="DIR",
                       help="the directory of the logs (default "
                            "/var/tmp/zuduvora-bench, on a disk); with --small "
                            "the reports go there too")
    place.add_argument("--logs-on-tmpfs", action="store_true",
                       help="keep the logs in /dev/shm/zuduvora-bench")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--awk", default=shutil.which("mawk") or "awk")
    parser.add_argument("--small", action="store_true",
                        help="a few MiB only, to keep the script working (CI)")
    parser.add_argument("--skip-awk-rounds", action="store_true",
                        help=argparse.SUPPRESS)
    parser.add_argument("--keep", action="store_true", help="keep the logs")
    parser.add_argument("--verbose", action="store_true",
                        help="print every run's time on standard error")
    parser.add_argument("--only", help="run only the logs whose label has this "
                                       "(the pipe case goes with its log)")
    parser.add_argument("--disk", metavar="DIR",
                        help="write the reports to DIR on a disk, every peer's made durable")
    parser.add_argument("--cores", help="run every command under taskset -c CORES")
    parser.add_argument("--large", action="store_true",
                        help="a 4 GiB log too (without awk rounds), and the growth "
                             "from 1 GiB measured apart, the tool's and cat's")
    parser.add_argument("--msn-rss", action="store_true",
                        help="peak memory for 1 and 10 MSNs on the 1 GiB log")
    parser.add_argument("--against", metavar="BUILD",
                        help="only time this build's tool against BUILD's, "
                             "in alternating rounds, for --msns MSNs")
    parser.add_argument("--msns", type=int, default=1,
                        help="the MSNs of the --against runs (default 1)")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    args.prefix = ["taskset", "-c", args.cores] if args.cores else []
    args.no_awk = {"4 GiB typical", "1 GiB longest"}

    if args.logs_on_tmpfs:
        if not os.path.isdir("/dev/shm"):
            parser.error("--logs-on-tmpfs: there is no /dev/shm")
        work = "/dev/shm/zuduvora-bench"
    else:
        work = args.work or "/var/tmp/zuduvora-bench"
    os.makedirs(work, exist_ok=True)
    if args.disk:
        out_parent = args.disk
    elif args.small and args.work:
        out_parent = args.work
    else:
        out_parent = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    os.makedirs(out_parent, exist_ok=True)
    out_dir = tempfile.mkdtemp(prefix="zuduvora-bench-out-", dir=out_parent)
    try:
        run_all(args, work, out_dir)
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def compare_builds(args, work, out_dir):
    """--against: this build's tool and another's in alternating rounds, on
    each log, for --msns MSNs, their reports checked to be the same; prints
    the medians and the median of the per-round ratios."""
    tools = {"this build": os.path.join(args.build, "zuduvora"),
             "against": os.path.join(args.against, "zuduvora")}
    logs = [(2 * MIB, "typical"), (100 * MIB, "typical"), (100 * MIB, "worst"),
            (1024 * MIB, "typical"), (1024 * MIB, "worst")]
    if args.large:
        logs.append((4096 * MIB, "typical"))
    if args.only:
        logs = [(size, mode) for size, mode in logs if args.only in f"{human(size)} {mode}"]
    cores = f"taskset -c {args.cores}" if args.cores else f"all {os.cpu_count()} cores"
    print(f"{datetime.date.today().isoformat()}; {os.cpu_count()} cores, "
          f"{platform.system()} {platform.release()}; logs in {work} "
          f"({file_system(work)}); reports in {out_dir} ({file_system(out_dir)}); "
          f"{cores}; {args.rounds} rounds, {args.msns} MSNs; against {args.against}",
          flush=True)
    print()
    print("| log | this build | against | this build / against | "
          "CPU, this build | CPU, against | CPU ratio | "
          "peak anon, this build | peak anon, against |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size, mode in logs:
        log = make_log(args.build, work, size, mode)
        label = f"{human(size)} {mode}"
        subprocess.run(["cat", log], stdout=subprocess.DEVNULL, check=True)
        digests = []
        for tool in tools.values():
            empty_dir(out_dir)
            check_status("zuduvora", run_timed([tool, log, out_dir, str(args.msns)]), log)
            digests.append(read_reports(out_dir, args.msns)[0])
        if digests[0] != digests[1]:
            sys.exit(f"the two builds' reports differ on {log}")
        runs = {name: [] for name in tools}
        for _ in range(args.rounds):
            for name, tool in tools.items():
                empty_dir(out_dir)
                run = run_timed(args.prefix + [tool, log, out_dir, str(args.msns)])
                check_status("zuduvora", run, log)
                runs[name].append(run)
                if args.verbose:
                    print(f"  {label}: {name} {run.wall:.3f} s", file=sys.stderr)
        empty_dir(out_dir)
        ours, theirs = runs["this build"], runs["against"]
        ratio = statistics.median(a.wall / b.wall for a, b in zip(ours, theirs))
        cpu_ratio = statistics.median(a.cpu / max(b.cpu, 1e-6)
                                      for a, b in zip(ours, theirs))

        def anon(rs):
            values = [r.anon for r in rs if r.anon is not None]
            return mib(max(values)) if values else "-"
        print(f"| {label} | {statistics.median(r.wall for r in ours):.3f} s | "
              f"{statistics.median(r.wall for r in theirs):.3f} s | {ratio:.2f} | "
              f"{statistics.median(r.cpu for r in ours):.3f} s | "
              f"{statistics.median(r.cpu for r in theirs):.3f} s | {cpu_ratio:.2f} | "
              f"{anon(ours)} | {anon(theirs)} |", flush=True)
        if not args.keep:
            os.unlink(log)


def run_all(args, work, out_dir):
    if args.against:
        compare_builds(args, work, out_dir)
        return
    durable = bool(args.disk)
    if args.small:
        logs = [(4 * MIB, "typical"), (4 * MIB, "worst"), (4 * MIB, "longest")]
        pipe_label = "4 MiB typical"
        args.rounds = min(args.rounds, 2)
    else:
        logs = [(100 * MIB, "typical"), (1024 * MIB, "typical"), (100 * MIB, "worst"),
                (1024 * MIB, "longest")]
        pipe_label = "1 GiB typical"
        if args.large:
            logs.append((4096 * MIB, "typical"))
    if args.only:
        logs = [(size, mode) for size, mode in logs if args.only in f"{human(size)} {mode}"]

    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    reports = f"reports in {out_dir} ({file_system(out_dir)})"
    if durable:
        reports += ", every peer's output made durable"
    cores = f"taskset -c {args.cores}" if args.cores else f"all {os.cpu_count()} cores"
    print(f"{datetime.date.today().isoformat()}; {cpu}, {os.cpu_count()} cores, "
          f"{platform.system()} {platform.release()}; awk is {os.path.basename(args.awk)}; "
          f"logs in {work} ({file_system(work)}), hot in the page cache; {reports}; "
          f"{cores}; {args.rounds} rounds, 10 MSNs", flush=True)

    results = []
    pipe = None
    rss_rows = []
    growth_logs = {}
    for size, mode in logs:
        log = make_log(args.build, work, size, mode)
        label = f"{human(size)} {mode}"
        results.append(bench_log(args, log, label, out_dir, durable))
        if label == pipe_label:
            pipe = bench_pipe(args, log, label, out_dir, results[-1]["digests"])
        if args.msn_rss and label == "1 GiB typical":
            rss_rows = msn_rss(args, log, out_dir)
        if args.large and label in ("1 GiB typical", "4 GiB typical"):
            growth_logs[label] = log  # kept for the growth rounds
        elif not args.keep:
            os.unlink(log)
    growth_times = None
    if len(growth_logs) == 2:
        growth_times = growth(args, growth_logs["1 GiB typical"],
                              growth_logs["4 GiB typical"], out_dir, durable)
        if not args.keep:
            for log in growth_logs.values():
                os.unlink(log)

    print()
    print_table(results, durable)
    by_label = {r["label"]: r["medians"]["zuduvora"] for r in results}
    if "1 GiB typical" in by_label and "100 MiB typical" in by_label:
        print()
        print(f"1 GiB run / 100 MiB run: "
              f"{by_label['1 GiB typical'] / by_label['100 MiB typical']:.1f}")
    if "1 GiB typical" in by_label and "4 GiB typical" in by_label:
        print(f"4 GiB run / 1 GiB run, from the table: "
              f"{by_label['4 GiB typical'] / by_label['1 GiB typical']:.2f}")
    if pipe:
        print()
        print_pipe(pipe, next(r for r in results if r["label"] == pipe["label"]))
    if growth_times:
        print()
        print("| 4 GiB run / 1 GiB run, measured apart | zuduvora | cat > /dev/null | "
              f"cat > file{' && sync' if durable else ''} |")
        print("|---|---|---|---|")
        for way in dict.fromkeys(way for way, _ in growth_times):
            cells = []
            for name in ("zuduvora", "cat > /dev/null", "cat > file"):
                small, large = growth_times[way, name]
                cells.append(f"{large / small:.2f} ({large:.3f} s / {small:.3f} s)")
            print(f"| {way} | " + " | ".join(cells) + " |")
    if rss_rows:
        print()
        print("| MSNs | peak RSS | peak anon | outgoing bytes of those MSNs | "
              "RSS limit (1.25 x outgoing + 16 MiB) | RSS within |")
        print("|---|---|---|---|---|---|")
        for msns, peak, anon, stored in rss_rows:
            limit = 1.25 * stored + 16 * MIB
            print(f"| {msns} | {mib(peak)} | {mib(anon)} | {mib(stored)} | "
                  f"{mib(limit)} | {'yes' if peak <= limit else 'no'} |")
    tool_runs = [run for r in results for run in r["runs"]]
    if pipe:
        tool_runs += pipe["runs"]
    if tool_runs:
        print()
        print(sampling_note(tool_runs))

    lines = targets(args, results, pipe, growth_times, out_dir)
    if lines:
        print()
        print("Targets:")
        for target, value, met in lines:
            print(f"{target}: {value}: {'met' if met else 'not met'}")


if __name__ == "__main__":
    main()
