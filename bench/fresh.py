"""The six functions' time as a ratio to str.lower, each build in processes of its own: a
process loads one build, times str.lower and each function once a round over the bench corpus,
and reports each function's fastest round over str.lower's; the median over the processes of a
build is printed, with its quartiles. Builds take turns, one process at a time:

    taskset -c 5 python bench/fresh.py                      # the installed build, 20 processes
    taskset -c 5 python bench/fresh.py --so OLD.so --so NEW.so --processes 30
    taskset -c 5 python bench/fresh.py --only privatesuffix,is_public

Why processes of their own: two copies of one build loaded side by side in one process have
measured 0.94x to 1.21x each other's time (where each copy lies in memory, most likely), as
large as the changes being timed. A process's fastest round drops the machine's busy moments;
the median over processes drops the lucky and unlucky placements. What else a process times
moves the ratios (the functions timed together keep the table in the cache for each other):
compare builds with the same --only. The functions timed are _lookup's, whose calls CPython 3.11
does not specialise (the package binds _extras' twins that it does): bench/paired.py times the
package's. Nothing is asserted.
"""

from __future__ import annotations

import argparse
import importlib
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402  (bench/corpus.py)
from builds import load_lookup  # noqa: E402  (bench/builds.py)

FUNCTIONS = ("publicsuffix", "privatesuffix", "is_public", "is_private", "privateparts",
             "subdomain")


def timed(function, names: list[str]) -> int:
    started = time.perf_counter_ns()
    for name in names:
        function(name)
    return time.perf_counter_ns() - started


def child(path: str, rounds: int, only: list[str]) -> None:
    lookup = load_lookup(path, "timed_build._lookup")
    names = corpus.build_corpus()[0]
    for name in names:
        name.encode()  # the UTF-8 form is cached for every call alike
    subdomain = lookup.subdomain
    functions = {label: getattr(lookup, label) for label in only if label != "subdomain"}
    if "subdomain" in only:
        functions["subdomain"] = lambda d: subdomain(d, 1)
    # Every round times str.lower and each function once, so that the fastest rounds of each
    # come from the same quiet stretches of the machine.
    lower = None
    fastest: dict[str, int] = {}
    for _ in range(rounds):
        spent = timed(str.lower, names)
        lower = spent if lower is None else min(lower, spent)
        for label, function in functions.items():
            spent = timed(function, names)
            fastest[label] = min(fastest.get(label, spent), spent)
    print(json.dumps({label: time_ / lower for label, time_ in fastest.items()}))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--so", action="append", type=Path, metavar="SO",
                        help="a build's _lookup shared object (repeatable); default the installed one")
    parser.add_argument("--processes", type=int, default=20, help="processes a build")
    parser.add_argument("--rounds", type=int, default=41, help="rounds in a process")
    parser.add_argument("--only", default=",".join(FUNCTIONS),
                        help="the functions to time, by name, comma-separated (default all six)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    only = args.only.split(",")
    unknown = sorted(set(only) - set(FUNCTIONS))
    if unknown:
        parser.error(f"no such function: {', '.join(unknown)}")
    if args.child:
        child(args.child, args.rounds, only)
        return 0
    builds = [str(path) for path in args.so] if args.so else [
        importlib.import_module("domainsuffix._lookup").__file__]
    results: dict[str, list[dict[str, float]]] = {build: [] for build in builds}
    for turn in range(args.processes):
        for build in builds if turn % 2 == 0 else builds[::-1]:
            done = subprocess.run([sys.executable, __file__, "--child", build, "--rounds",
                                   str(args.rounds), "--only", args.only],
                                  capture_output=True, text=True, check=True)
            results[build].append(json.loads(done.stdout))
    print(f"python {sys.version.split()[0]}, {args.processes} processes a build, "
          f"{args.rounds} rounds in each; median (quartiles) of the fastest round over "
          f"str.lower's")
    for build in builds:
        print(f"  {build}")
        for label in only:
            values = [result[label] for result in results[build]]
            low, _, high = statistics.quantiles(values, n=4)
            shown = "subdomain(d, 1) via a lambda" if label == "subdomain" else f"{label}(d)"
            print(f"    {shown:30} {statistics.median(values):.3f}x  ({low:.3f} to {high:.3f})")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
