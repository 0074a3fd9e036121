"""The command line's throughput on a generated 1,000,000-line file, beside the I/O floor.

    python bench/cli.py                  # every row, 5 runs each
    python bench/cli.py --before main    # also the command line of another git revision
    python bench/cli.py --lines 200000 --runs 3

Each row is a whole process (interpreter start-up included) reading the file and writing its
output to a file, as `domainsuffix -f hosts.txt > out.tsv` does. The figure is the median of
the runs, in lines per second, and its ratio to the floor: a minimal Python loop that reads the
lines and writes them back. The runs of all rows are interleaved, so drift of the machine hits
each row alike; quote ratios from one run. Nothing here asserts a figure: a missed target is
printed as MISSED.
"""

from __future__ import annotations

import argparse
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
REPO = Path(__file__).resolve().parent.parent

from corpus import build_corpus, corpus_digest  # noqa: E402

# Distinct domains in the file; the rest repeats them in a shuffled order.
DISTINCT = 20_000
SEED = 20261218

# Both loops buffer their output themselves, as the command line does, so that python -u or
# PYTHONUNBUFFERED does not make them a write call a line.
FLOOR = """\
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

# The command line of another revision, run from a copy of its cli.py.
BEFORE = """\
import sys
sys.path.insert(0, sys.argv.pop(1))
import cli_before
sys.exit(cli_before.main(sys.argv[1:]))
"""

# (row, command-line arguments before -f FILE, target in lines/s or None)
CLI_ROWS = [
    ("default fields", [], 1_000_000),
    ("--fields privatesuffix", ["--fields", "privatesuffix"], 2_000_000),
    (
        "all fields",
        ["--fields", "domain,publicsuffix,privatesuffix,is_public,is_private,subdomain,"
         "privateparts,section,rule"],
        None,
    ),
    ("--json", ["--json"], None),
]
# --json must be at least this many times as fast as the revision given with --before.
JSON_FACTOR = 2.0


def write_hosts(path: Path, lines: int) -> str:
    domains, _, _ = build_corpus(DISTINCT)
    rng = random.Random(SEED)
    chosen = [domains[rng.randrange(len(domains))] for _ in range(lines)]
    path.write_bytes("".join(domain + "\n" for domain in chosen).encode("utf-8"))
    return corpus_digest(chosen)


def time_once(command: list[str], output: Path) -> float:
    with open(output, "wb") as out:
        start = time.perf_counter()
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, check=True, timeout=600)
        return time.perf_counter() - start


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", metavar="REV", help="also time cli.py of this git revision")
    args = parser.parse_args(argv)

    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        hosts = work / "hosts.txt"
        digest = write_hosts(hosts, args.lines)
        output = work / "out"
        python = sys.executable
        rows: list[tuple[str, list[str], int | None]] = [
            ("I/O floor", [python, "-c", FLOOR, str(hosts)], None),
            ("Python loop over privatesuffix", [python, "-c", PYTHON_LOOP, str(hosts)], None),
        ]
        # The console script, as a user runs it, else the module.
        script = Path(sys.executable).with_name("domainsuffix")
        cli = [str(script)] if script.exists() else [python, "-m", "domainsuffix"]
        for name, options, target in CLI_ROWS:
            rows.append((name, [*cli, *options, "-f", str(hosts)], target))
        if args.before:
            old = subprocess.run(
                ["git", "-C", str(REPO), "show", f"{args.before}:python/domainsuffix/cli.py"],
                capture_output=True, check=True,
            ).stdout
            (work / "cli_before.py").write_bytes(old)
            for name, options, _ in CLI_ROWS:
                command = [python, "-c", BEFORE, str(work), *options, "-f", str(hosts)]
                rows.append((f"{name} ({args.before})", command, None))

        times: dict[str, list[float]] = {name: [] for name, _, _ in rows}
        for _ in range(args.runs):
            for name, command, _ in rows:
                times[name].append(time_once(command, output))

        print(f"{args.lines:,} lines, sha256 {digest[:16]}, median of {args.runs} runs")
        floor = args.lines / statistics.median(times["I/O floor"])
        speeds = {name: args.lines / statistics.median(times[name]) for name in times}
        for name, _, target in rows:
            speed = speeds[name]
            line = f"{name:<40} {speed / 1e6:6.2f} M lines/s  {speed / floor:5.2f}x floor"
            if target is not None:
                verdict = "met" if speed >= target else "MISSED"
                line += f"  target {target / 1e6:.0f} M lines/s: {verdict}"
            print(line)
        if args.before:
            for name, _, _ in CLI_ROWS:
                factor = speeds[name] / speeds[f"{name} ({args.before})"]
                line = f"{name:<40} {factor:5.2f}x {args.before}"
                if name == "--json":
                    verdict = "met" if factor >= JSON_FACTOR else "MISSED"
                    line += f"  target {JSON_FACTOR:.0f}x: {verdict}"
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
