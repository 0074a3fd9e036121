"""Lists read at run time: what building one costs, and what answering through one costs beside
the built-in list, in one interleaved run.

    python bench/lists.py                 # every figure
    python bench/lists.py --rounds 41

1. Building a SuffixList from the full list text: the median time of a build over the rounds,
   and the resident memory each list adds (many lists built and kept, the growth of the
   process's resident set divided by their number). Targets: at most 10 ms and 2 MB a list.
2. Lookups through a list built from the compiled-in text against the built-in list, for the
   same calls over the bench corpus: the six scalar functions (the list's methods against the
   package's functions, and against the same methods of BUILTIN), the batch functions (the list's *_many against the package's) and the
   columns (domainsuffix.arrow with suffixes= against without), each round timing both in
   alternating order; the median of the per-round ratios. Target: at most 1.05x.
3. `import domainsuffix` in fresh processes: the median import time and the resident memory it
   adds over a bare interpreter. Targets: under 1 ms and under 1 MB.

Nothing is asserted. PYTHONUNBUFFERED is dropped from the environment of the fresh processes.
"""

from __future__ import annotations

import argparse
import gc
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402  (bench/corpus.py)
import domainsuffix  # noqa: E402
from domainsuffix import SuffixList  # noqa: E402

SCALAR = ("publicsuffix", "privatesuffix", "is_public", "is_private", "privateparts")


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def build_figures(text: bytes, rounds: int, kept: int) -> tuple[float, float]:
    times = []
    for _ in range(rounds):
        started = time.perf_counter_ns()
        SuffixList.from_text(text)
        times.append(time.perf_counter_ns() - started)
    gc.collect()
    before = resident_bytes()
    lists = [SuffixList.from_text(text) for _ in range(kept)]
    grown = resident_bytes() - before
    del lists
    return statistics.median(times) / 1e6, grown / kept / 2**20


# Passes over the names in one timing of a scalar function: a pass is a fraction of a
# millisecond, shorter than the machine's hiccups.
PASSES = 8


def time_loop(function, names: list[str]) -> int:
    started = time.perf_counter_ns()
    for _ in range(PASSES):
        for name in names:
            function(name)
    return time.perf_counter_ns() - started


def time_call(call) -> int:
    started = time.perf_counter_ns()
    call()
    return time.perf_counter_ns() - started


def paired_ratio(run_list, run_builtin, rounds: int) -> float:
    """Median over the rounds of the list's time over the built-in list's, in alternating order."""
    ratios = []
    for round_number in range(rounds):
        if round_number % 2:
            builtin = run_builtin()
            listed = run_list()
        else:
            listed = run_list()
            builtin = run_builtin()
        ratios.append(listed / builtin)
    return statistics.median(ratios)


def lookup_figures(listed: SuffixList, names: list[str], rounds: int) -> list[tuple[str, float]]:
    figures = []
    for name in SCALAR:
        method, function = getattr(listed, name), getattr(domainsuffix, name)
        figures.append((f"{name}(d)", paired_ratio(lambda: time_loop(method, names),
                                                   lambda: time_loop(function, names), rounds)))
    # The same method of the built-in list: the entry code and the walk are the same, only the
    # table differs; the package's functions above read theirs at a fixed address.
    for name in SCALAR:
        method, same = getattr(listed, name), getattr(domainsuffix.BUILTIN, name)
        figures.append((f"{name}(d) against BUILTIN.{name}(d)", paired_ratio(
            lambda: time_loop(method, names), lambda: time_loop(same, names), rounds)))
    method = listed.subdomain
    function = domainsuffix.subdomain
    figures.append(("subdomain(d, 1)", paired_ratio(
        lambda: time_loop(lambda d: method(d, 1), names),
        lambda: time_loop(lambda d: function(d, 1), names), rounds)))
    for name in ("privatesuffix_many", "is_public_many", "privateparts_many"):
        method, function = getattr(listed, name), getattr(domainsuffix, name)
        figures.append((f"{name}(names)", paired_ratio(lambda: time_call(lambda: method(names)),
                                                       lambda: time_call(lambda: function(names)),
                                                       rounds)))
    figures.append(("privatesuffix_many(names, suffixes=list)", paired_ratio(
        lambda: time_call(lambda: domainsuffix.privatesuffix_many(names, suffixes=listed)),
        lambda: time_call(lambda: domainsuffix.privatesuffix_many(names)), rounds)))
    try:
        import pyarrow
    except ImportError:
        return figures
    import domainsuffix.arrow as columns

    column = pyarrow.array(names * 10)
    for name in ("privatesuffix", "is_public", "privateparts"):
        function = getattr(columns, name)
        figures.append((f"arrow.{name}(column, threads=1)", paired_ratio(
            lambda: time_call(lambda: function(column, threads=1, suffixes=listed)),
            lambda: time_call(lambda: function(column, threads=1)), rounds)))
    return figures


IMPORT_SCRIPT = """
import time, os
def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
before = resident()
started = time.perf_counter_ns()
{statement}
elapsed = time.perf_counter_ns() - started
print(elapsed, resident() - before)
"""


def import_figures(runs: int) -> tuple[float, float, float, float]:
    env = {key: value for key, value in os.environ.items() if key != "PYTHONUNBUFFERED"}
    results = {}
    for label, statement in (("import", "import domainsuffix"), ("bare", "pass"),
                             ("lists", "import domainsuffix; domainsuffix.BUILTIN")):
        samples = []
        for _ in range(runs):
            out = subprocess.run([sys.executable, "-c", IMPORT_SCRIPT.format(statement=statement)],
                                 capture_output=True, text=True, check=True, env=env).stdout
            elapsed, grown = map(int, out.split())
            samples.append((elapsed, grown))
        results[label] = (statistics.median(s[0] for s in samples) / 1e6,
                          statistics.median(s[1] for s in samples) / 2**20)
    return (results["import"][0], results["import"][1] - results["bare"][1],
            results["lists"][0], results["lists"][1] - results["bare"][1])


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--kept", type=int, default=20, help="lists kept for the memory figure")
    parser.add_argument("--imports", type=int, default=21, help="fresh processes per import figure")
    arguments = parser.parse_args(argv)

    text = corpus.LIST_PATH.read_bytes()
    build_ms, per_list_mb = build_figures(text, arguments.rounds, arguments.kept)
    print(f"SuffixList.from_text(full list, {len(text):,} bytes)")
    print(f"  build time        {build_ms:8.2f} ms     (target <= 10 ms)")
    print(f"  resident per list {per_list_mb:8.2f} MB     (target <= 2 MB)")

    listed = SuffixList.from_text(text)
    names, _, _ = corpus.build_corpus()
    print(f"\nlookups through the run-time list / the built-in list, {len(names):,} names, "
          f"median of {arguments.rounds} interleaved rounds (target <= 1.05x)")
    for label, ratio in lookup_figures(listed, names, arguments.rounds):
        print(f"  {label:52} {ratio:6.3f}x")

    import_ms, import_mb, lists_ms, lists_mb = import_figures(arguments.imports)
    print(f"\nimport domainsuffix, median of {arguments.imports} fresh processes")
    print(f"  import time       {import_ms:8.2f} ms     (target < 1 ms)")
    print(f"  resident added    {import_mb:8.2f} MB     (target < 1 MB)")
    print(f"  with BUILTIN too  {lists_ms:8.2f} ms, {lists_mb:.2f} MB (loads the list builder)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
