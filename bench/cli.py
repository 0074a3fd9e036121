"""The command line's throughput on a generated 1,000,000-line file, beside its peers.

    python bench/cli.py                  # every row, 5 runs each
    python bench/cli.py --before main    # also the command line of another git revision
    python bench/cli.py --lines 200000 --runs 3
    python bench/cli.py --long-line 0    # without the memory rows of one long line
    python bench/cli.py --other /path/to/venv/bin/domainsuffix   # beside another installation

Each row is a whole process reading the file and writing its output to a file, as
`domainsuffix -f hosts.txt > out.tsv` does. The figure is the median of the runs, in lines
per second, first for the whole process and then with the command line's start-up taken off
(the median time of the same command on an empty file, measured in the same rounds; a
command line at tens of millions of lines a second spends as long starting as answering a
million lines). The start-up itself is printed in milliseconds, beside the interpreter's own
(`python -c pass`). Beside it: `cat` (the floor), libpsl's `psl -b --print-reg-domain` when
installed (Debian package psl), and plain Python loops. Last, the peak memory of one run over
a file of one long line, beside the line's length. The runs of all rows are
interleaved, so drift of the machine hits each row alike; quote ratios from one run. Nothing
here asserts a figure: a target missed by the whole process is printed as MISSED.

The command is the `domainsuffix` installed beside this interpreter (the package's native
program, which says so in the first line), and `python -m domainsuffix` runs beside it in the
same rounds: the Python command line that the program hands everything else to.
"""

from __future__ import annotations

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
REPO = Path(__file__).resolve().parent.parent

from corpus import build_corpus, corpus_digest  # noqa: E402

# Distinct domains in the file; the rest repeats them in a shuffled order.
DISTINCT = 20_000
SEED = 20261218

# Both loops buffer their output themselves, as the command line does, and run without
# PYTHONUNBUFFERED (which makes a loop that prints about 4x slower).
READ_WRITE_LOOP = """\
import sys
out = open(sys.stdout.fileno(), "wb", closefd=False)
for line in open(sys.argv[1], "rb"):
    out.write(line)
"""

PYTHON_LOOP = """\
import sys
from domainsuffix import privatesuffix
out = open(sys.stdout.fileno(), "w", encoding="utf-8", closefd=False)
for line in open(sys.argv[1], encoding="utf-8"):
    out.write((privatesuffix(line.rstrip("\\n")) or "") + "\\n")
"""

# The command line of another revision, run from copies of its three modules.
BEFORE = """\
import sys
sys.path.insert(0, sys.argv.pop(1))
import cli_before
sys.exit(cli_before.main(sys.argv[1:]))
"""
BEFORE_MODULES = {"cli": "cli_before", "_cli_format": "cli_before_format", "_cli_io": "cli_before_io"}

ALL_FIELDS = (
    "domain,host,publicsuffix,privatesuffix,is_public,is_private,subdomain,privateparts,section,rule"
)

# (row, command-line arguments before -f FILE, target in lines/s or None); each is run on one
# thread and on every CPU.
CLI_ROWS = [
    ("default fields", [], 10_000_000, 40_000_000),
    ("--fields privatesuffix", ["--fields", "privatesuffix"], None, None),
    ("--json", ["--json"], 5_000_000, None),
    ("all fields", ["--fields", ALL_FIELDS], None, None),
    ("--json, all fields", ["--json", "--fields", ALL_FIELDS], None, None),
]


@dataclass
class Row:
    name: str
    command: list[str]
    target: int | None = None
    stdin: Path | None = None
    env: dict[str, str] | None = None
    startup: str | None = None  # the row whose time is this one's start-up
    times: list[float] = field(default_factory=list)


def write_hosts(path: Path, lines: int) -> str:
    domains, _, _ = build_corpus(DISTINCT)
    rng = random.Random(SEED)
    chosen = [domains[rng.randrange(len(domains))] for _ in range(lines)]
    path.write_bytes("".join(domain + "\n" for domain in chosen).encode("utf-8"))
    return corpus_digest(chosen)


def time_once(row: Row, output: Path) -> float:
    stdin = open(row.stdin, "rb") if row.stdin else subprocess.DEVNULL
    try:
        with open(output, "wb") as out:
            start = time.perf_counter()
            # No timeout: waiting with one polls, at up to 50 ms a look, which would round
            # every figure here.
            status = subprocess.Popen(row.command, stdin=stdin, stdout=out, env=row.env).wait()
            elapsed = time.perf_counter() - start
            if status != 0:
                raise subprocess.CalledProcessError(status, row.command)
            return elapsed
    finally:
        if row.stdin:
            stdin.close()


def copy_before(revision: str, folder: Path) -> None:
    for module, copy in BEFORE_MODULES.items():
        text = subprocess.run(
            ["git", "-C", str(REPO), "show", f"{revision}:python/domainsuffix/{module}.py"],
            capture_output=True, check=True, text=True,
        ).stdout
        for other, other_copy in BEFORE_MODULES.items():
            text = re.sub(rf"\bdomainsuffix\.{other}\b", other_copy, text)
        (folder / f"{copy}.py").write_text(text)


def peak_memory(command: list[str], output: Path) -> int:
    """The peak resident bytes of one run of `command`."""
    with open(output, "wb") as out:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command)
    return usage.ru_maxrss * 1024


def long_line_rows(work: Path, megabytes: int, cli: list[str], before: list[str] | None) -> None:
    """Peak memory over one line without dots (its public suffix is all of it) and one with."""
    output = work / "out"
    lines = {
        "no dot": b"a" * (megabytes << 20) + b"\n",
        "dots": (b"ab." * ((megabytes << 20) // 3)) + b"example.com\n",
    }
    print(f"\none line of {megabytes} MB: peak resident memory, and its ratio to the line")
    for name, line in lines.items():
        path = work / "long.txt"
        path.write_bytes(line)
        commands = [("default fields", [*cli, "-f", str(path)]),
                    ("all fields", [*cli, "--fields", ALL_FIELDS, "-f", str(path)])]
        if before:
            commands.append(("default fields, before", [*before, "-f", str(path)]))
        for row, command in commands:
            peak = peak_memory(command, output)
            print(f"  {name + ', ' + row:<38} {peak / 2**20:8.0f} MB  {peak / len(line):5.2f}x")


def command_kind(path: str) -> str:
    """What the command measured is: the package's native program, or a Python script."""
    try:
        with open(path, "rb") as command:
            start = command.read(4)
    except OSError:
        return "not found"
    if start == b"\x7fELF":
        return "native program"
    return "Python console script" if start[:2] == b"#!" else "interpreter"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", metavar="REV", help="also time the command line of this git revision")
    parser.add_argument("--other", metavar="SCRIPT",
                        help="also time the domainsuffix command of another installation, in "
                        "the same rounds (its default fields and --json rows, and its start-up)")
    parser.add_argument("--long-line", type=int, default=100, metavar="MB",
                        help="the length of the long line whose memory is measured (0: none)")
    args = parser.parse_args(argv)

    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        hosts = work / "hosts.txt"
        digest = write_hosts(hosts, args.lines)
        empty = work / "empty.txt"
        empty.write_bytes(b"")
        output = work / "out"
        python = sys.executable
        buffered = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
        script = Path(sys.executable).with_name("domainsuffix")
        cli = [str(script)] if script.exists() else [python, "-m", "domainsuffix"]
        print(f"the command: {' '.join(cli)} ({command_kind(cli[0])})")
        module = [python, "-m", "domainsuffix"]
        cpus = len(os.sched_getaffinity(0))
        rows = [
            Row("cat", ["cat", str(hosts)]),
            Row("Python loop reading, writing", [python, "-c", READ_WRITE_LOOP, str(hosts)],
                env=buffered),
            Row("Python loop over privatesuffix", [python, "-c", PYTHON_LOOP, str(hosts)],
                env=buffered),
        ]
        psl = shutil.which("psl")
        if psl:
            rows.append(Row("psl -b --print-reg-domain", [psl, "-b", "--print-reg-domain"],
                            stdin=hosts))
        rows.append(Row("interpreter start-up (python -c pass)", [python, "-c", "pass"]))
        rows.append(Row("start-up (empty file)", [*cli, "-f", str(empty)]))
        for name, options, one_target, all_target in CLI_ROWS:
            for threads, target in ((1, one_target), (cpus, all_target)):
                rows.append(Row(f"{name}, {threads} thread{'s' if threads > 1 else ''}",
                                [*cli, *options, "--threads", str(threads), "-f", str(hosts)],
                                target, startup="start-up (empty file)"))
        # The Python command line itself, as the program hands over to it.
        rows.append(Row("python -m: start-up (empty file)", [*module, "-f", str(empty)],
                        env=buffered))
        for name, options, _, _ in CLI_ROWS[:3:2]:
            for threads in (1, cpus):
                rows.append(Row(
                    f"python -m: {name}, {threads} thread{'s' if threads > 1 else ''}",
                    [*module, *options, "--threads", str(threads), "-f", str(hosts)],
                    env=buffered, startup="python -m: start-up (empty file)"))
        if args.other:
            rows.append(Row("other: start-up (empty file)", [args.other, "-f", str(empty)]))
            for name, options, _, _ in CLI_ROWS[::2]:
                for threads in (1, cpus):
                    rows.append(Row(
                        f"other: {name}, {threads} thread{'s' if threads > 1 else ''}",
                        [args.other, *options, "--threads", str(threads), "-f", str(hosts)],
                        startup="other: start-up (empty file)"))
        if args.before:
            copy_before(args.before, work)
            for name, options, _, _ in CLI_ROWS:
                rows.append(Row(f"{name} ({args.before})",
                                [python, "-c", BEFORE, str(work), *options, "-f", str(hosts)]))

        for _ in range(args.runs):
            for row in rows:
                row.times.append(time_once(row, output))

        print(f"{args.lines:,} lines, sha256 {digest[:16]}, median of {args.runs} runs, "
              f"{cpus} CPUs")
        medians = {row.name: statistics.median(row.times) for row in rows}
        cat = args.lines / medians["cat"]
        print(f"{'':<40} {'whole process':>16} {'less start-up':>16} {'of cat':>7}")
        for row in rows:
            whole = args.lines / medians[row.name]
            line = f"{row.name:<40} {whole / 1e6:8.2f} M/s     "
            speed = whole
            if row.startup is not None:
                answering = medians[row.name] - medians[row.startup]
                speed = args.lines / answering if answering > 0 else float("inf")
                line += f"{speed / 1e6:8.2f} M/s     "
            else:
                line += " " * 17
            line += f"{whole / cat:6.3f}"
            if row.target is not None:
                # The targets are for the whole process; the figure less start-up is told too.
                verdict = "met" if whole >= row.target else "MISSED"
                if whole < row.target <= speed:
                    verdict += " (met less start-up)"
                line += f"  target {row.target / 1e6:.0f} M lines/s: {verdict}"
            print(line)
        print("\nstart-up, median ms: " + ", ".join(
            f"{row.name} {medians[row.name] * 1e3:.1f}" for row in rows
            if "start-up" in row.name))
        for prefix, against in (("python -m: ", "python -m domainsuffix"),
                                ("other: ", "the other installation")):
            compared = [row for row in rows if row.name.startswith(prefix)]
            if not compared:
                continue
            print(f"the command against {against}, by the median time (above 1: faster):")
            for row in compared:
                mine = row.name[len(prefix):]
                print(f"  {mine:<38} {medians[row.name] / medians[mine]:6.3f}x")
        if args.long_line > 0:
            before = [python, "-c", BEFORE, str(work)] if args.before else None
            long_line_rows(work, args.long_line, cli, before)
    return 0


if __name__ == "__main__":
    sys.exit(main())
