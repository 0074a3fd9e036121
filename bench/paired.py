"""The six functions' time as a ratio to str.lower, in paired rounds: each round times
str.lower, the function, and str.lower again over the bench corpus, and the ratio is the
function's time over the mean of the two str.lower times around it; the median over the rounds
is printed. For comparing two builds on a shared machine, alternate runs under each
interpreter (each with its own install), pinned to one CPU:

    taskset -c 5 python bench/paired.py                # the bench corpus, 31 rounds
    taskset -c 5 python bench/paired.py --rounds 61 --names FILE

Two builds can also be timed in one process, which cancels the machine's drift between runs:
--against loads another build's _lookup shared object (from an install of another commit, say)
beside the installed one, times each function of both in every round, in alternating order,
and prints the median per-round ratio of this build's time to the other's:

    taskset -c 5 python bench/paired.py --against OTHER/site-packages/domainsuffix/_lookup.*.so

The functions timed are the package's (domainsuffix.privatesuffix and so on, what callers
use); --lookup times domainsuffix._lookup's own instead, which differ on CPython 3.11 in that
the interpreter does not specialise their calls. --against implies --lookup, so that like is
timed against like.

Beware: two copies of one build loaded side by side have timed 0.94x to 1.21x each other in
such a process (where each copy lies in memory, most likely), so one run of --against is one
draw. bench/fresh.py times each build in processes of its own, many of them, for such
comparisons.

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
from builds import load_lookup  # noqa: E402  (bench/builds.py)
import domainsuffix  # noqa: E402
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
    parser.add_argument("--against", type=Path, metavar="SO",
                        help="another build's _lookup shared object, timed in the same rounds")
    parser.add_argument("--lookup", action="store_true",
                        help="time domainsuffix._lookup's functions, not the package's")
    args = parser.parse_args(argv)
    if args.names:
        names = args.names.read_text(encoding="utf-8").splitlines()
    else:
        names = corpus.build_corpus()[0]
    for name in names:
        name.encode()  # the UTF-8 form is cached for every call alike
    timed_module = _lookup if args.lookup or args.against else domainsuffix
    ours = functions_of(timed_module)
    theirs = functions_of(load_lookup(args.against, "other_build._lookup")) if args.against else None
    ratios: dict[str, list[float]] = {label: [] for label in ours}
    against: dict[str, list[float]] = {label: [] for label in ours}
    for round_number in range(args.rounds):
        for label, function in ours.items():
            before = timed(str.lower, names)
            if theirs is None:
                during = timed(function, names)
            elif round_number % 2 == 0:
                during = timed(function, names)
                other = timed(theirs[label], names)
            else:
                other = timed(theirs[label], names)
                during = timed(function, names)
            after = timed(str.lower, names)
            ratios[label].append(2 * during / (before + after))
            if theirs is not None:
                against[label].append(during / other)
    print(f"python {sys.version.split()[0]}, {len(names)} names, {args.rounds} rounds, "
          f"the functions of {timed_module.__name__}")
    for label, values in ratios.items():
        line = f"  {label:32} {statistics.median(values):.2f}x str.lower"
        if theirs is not None:
            line += f"   {statistics.median(against[label]):.3f}x the other build"
        print(line)
    return 0


def functions_of(lookup) -> dict:
    subdomain = lookup.subdomain
    return {
        "publicsuffix(d)": lookup.publicsuffix,
        "privatesuffix(d)": lookup.privatesuffix,
        "is_public(d)": lookup.is_public,
        "is_private(d)": lookup.is_private,
        "privateparts(d)": lookup.privateparts,
        "subdomain(d, 1) via a lambda": lambda d: subdomain(d, 1),
    }

if __name__ == "__main__":
    raise SystemExit(main())
