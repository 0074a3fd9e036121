"""The six functions' time as a ratio to str.lower, in paired rounds: each round times
str.lower, the function, and str.lower again over the bench corpus, and the ratio is the
function's time over the mean of the two str.lower times around it; the median over the rounds
is printed. For comparing two builds on a shared machine, alternate runs under each
interpreter (each with its own install), pinned to one CPU:

    taskset -c 5 python bench/paired.py                # the bench corpus, 31 rounds
    taskset -c 5 python bench/paired.py --rounds 61 --names FILE

Nothing is asserted; bench/run.py prints the full benchmark beside its targets.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402  (bench/corpus.py)
from domainsuffix import _lookup  # noqa: E402


def timed(function, names: list[str]) -> int:
    started = time.perf_counter_ns()
    for name in names:
        function(name)
    return time.perf_counter_ns() - started


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--names", type=Path, help="one domain a line; default the bench corpus")
    args = parser.parse_args(argv)
    if args.names:
        names = args.names.read_text(encoding="utf-8").splitlines()
    else:
        names = corpus.build_corpus()[0]
    for name in names:
        name.encode()  # the UTF-8 form is cached for every call alike
    subdomain = _lookup.subdomain
    functions = {
        "publicsuffix(d)": _lookup.publicsuffix,
        "privatesuffix(d)": _lookup.privatesuffix,
        "is_public(d)": _lookup.is_public,
        "is_private(d)": _lookup.is_private,
        "privateparts(d)": _lookup.privateparts,
        "subdomain(d, 1) via a lambda": lambda d: subdomain(d, 1),
    }
    ratios: dict[str, list[float]] = {label: [] for label in functions}
    for _ in range(args.rounds):
        for label, function in functions.items():
            before = timed(str.lower, names)
            during = timed(function, names)
            after = timed(str.lower, names)
            ratios[label].append(2 * during / (before + after))
    print(f"python {sys.version.split()[0]}, {len(names)} names, {args.rounds} rounds")
    for label, values in ratios.items():
        print(f"  {label:32} {statistics.median(values):.2f}x str.lower")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
