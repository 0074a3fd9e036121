"""Items per second of the column functions against the list paths and polars-tldextract.

On the bench corpus repeated to a million names, in interleaved rounds (each round runs every
method once, so a noisy moment costs all of them alike):

- domainsuffix.arrow.privatesuffix on a pyarrow array and on a Polars Series, threads 1, 2, 4, 8
  and all CPUs;
- privatesuffix_many on a list, and the list comprehension over privatesuffix;
- polars-tldextract's registrable_domain over the same Series with the same list file, on its own
  thread pool; and once more in a process of its own with POLARS_MAX_THREADS=1 and
  RAYON_NUM_THREADS=1 (the plugin runs on rayon's pool, which the first alone does not limit).

Each method's peak resident memory is measured in a process of its own that builds the inputs
and runs only that method; the inputs' own figure is printed beside them.

    python bench/columns.py              # 7 rounds
    python bench/columns.py --rounds 3 --names 200000
    python bench/columns.py --path       # the column path on distinct realistic hosts

--path prints, on --names distinct hosts of the corpus generator (not the corpus repeated):
ns a row of privatesuffix at one thread on a pyarrow array, a Polars Series and a string_view
array, and on the corpus repeated as bench/core.py times it (for the bare core's figure); the
machinery around the core, natively (bench/core/column_bench: the column job at one thread
against prepare, match and cut over the same rows and the same view of the table, interleaved
in one process; ns and callgrind's instructions a row), beside the bare core over the
compiled-in table (bench/core/core_bench) and the pyarrow figure less that core's; the minor
page faults a row of the pyarrow call (getrusage; fresh pages are zeroed by the kernel); the
parallel efficiency at 8 threads and at all CPUs on ten times the rows; and a Dask DataFrame job
of 2 M names in 60 partitions on the threaded scheduler with the default threads against
threads=1. Load from other processes is printed beside them (the machine may be shared).

    python bench/columns.py --path --no-counts   # without callgrind's instruction counts
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Callable

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))

from corpus import LIST_PATH, build_corpus, corpus_digest  # noqa: E402

ALL = "all"


def names_of(count: int) -> list[str]:
    corpus = list(build_corpus()[0])
    return (corpus * (count // len(corpus) + 1))[:count]


def thread_counts() -> list[Any]:
    return [1, 2, 4, 8, ALL]


def build_input(kind: str, names: list[str]) -> Any:
    if kind == "pyarrow":
        import pyarrow

        return pyarrow.array(names)
    if kind == "polars":
        import polars

        return polars.Series("host", names)
    return names


def methods() -> dict[str, tuple[str, Callable[[Any], object]]]:
    """Every method by name: the kind of input it takes and what it runs on that input."""
    import domainsuffix
    from domainsuffix import arrow

    found: dict[str, tuple[str, Callable[[Any], object]]] = {
        "comprehension": ("list", lambda names: [domainsuffix.privatesuffix(n) for n in names]),
        "privatesuffix_many": ("list", domainsuffix.privatesuffix_many),
    }
    for threads in thread_counts():
        count = None if threads == ALL else threads
        for kind in ("pyarrow", "polars"):
            found[f"arrow {kind} threads={threads}"] = (
                kind, lambda column, count=count: arrow.privatesuffix(column, threads=count))
    peer = polars_tldextract_method()
    if peer is not None:
        found["polars-tldextract (its pool)"] = ("polars", peer)
    return found


def polars_tldextract_method() -> Callable[[Any], object] | None:
    try:
        import polars_tldextract
    except ImportError:
        return None
    polars_tldextract.load_psl(LIST_PATH)
    expression = polars_tldextract.registrable_domain("host", include_private=True)
    return lambda series: series.to_frame().select(expression)


def time_rounds(named: dict[str, Callable[[], object]], rounds: int) -> dict[str, list[float]]:
    times: dict[str, list[float]] = {name: [] for name in named}
    for function in named.values():
        function()  # warm: first-use imports and caches
    for _ in range(rounds):
        for name, function in named.items():
            started = time.perf_counter()
            function()
            times[name].append(time.perf_counter() - started)
    return times


def memory_mib(field: str) -> float:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def child(method: str, count: int, rounds: int) -> None:
    """Runs one method alone and prints its figures as JSON: times, the resident memory once
    its input is built, and the peak while it runs (the high-water mark is reset in between,
    so building the input does not count)."""
    import gc

    name = "polars-tldextract (its pool)" if method == "polars-tldextract (one thread)" else method
    kind, function = methods()[name]
    column = build_input(kind, names_of(count))
    gc.collect()
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    inputs = memory_mib("VmRSS")
    times = time_rounds({method: lambda: function(column)}, rounds)[method]
    print(json.dumps({"best": min(times), "median": statistics.median(times),
                      "rss": memory_mib("VmHWM"), "inputs": inputs}))


def run_child(method: str, count: int, rounds: int, env: dict[str, str] | None = None) -> dict:
    result = subprocess.run(
        [sys.executable, __file__, "--child", method, "--names", str(count), "--rounds", str(rounds)],
        capture_output=True, text=True, check=True, env={**os.environ, **(env or {})},
    )
    return json.loads(result.stdout.strip().splitlines()[-1])


def load_average() -> str:
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


MACHINERY_TARGET_NS = 5.0  # the machinery around the core, a row


def native_figures(names: list[str], rounds: int, counts: bool) -> dict[str, float]:
    """The column job natively against the bare core over the same names, printed; returns the
    bare core's best ns a row (core_bench's cut, over the compiled-in table)."""
    import tempfile

    from core import REPO, build_ours, instructions, parse_ns

    core = build_ours(REPO / "build" / "bench", ("column_bench",))
    columns = core.parent / "column_bench"
    with tempfile.TemporaryDirectory(prefix="columns-bench.") as scratch:
        work = Path(scratch)
        path = work / "names.txt"
        path.write_text("".join(name + "\n" for name in names), encoding="utf-8")
        rows = len(names)
        ns = parse_ns(subprocess.run([str(columns), str(path), "--rounds", str(rounds)],
                                     check=True, capture_output=True, text=True).stdout)
        bare = parse_ns(subprocess.run(
            [str(core), str(path), "--names", str(rows), "--rounds", str(rounds)],
            check=True, capture_output=True, text=True).stdout)["cut"]
        counted: dict[str, float] = {}
        if counts:
            # Instructions are the same for fewer rows of the same kind; callgrind is slow.
            few = min(rows, 200_000)
            short = work / "few.txt"
            short.write_text("".join(name + "\n" for name in names[:few]), encoding="utf-8")
            for stage in ("cut", "column", "column_views"):
                counted[stage] = instructions([str(columns), str(short), "--stage", stage],
                                              "bench_loop_*", few, work, False)
            counted["bare"] = instructions([str(core), str(short), "--stage", "cut"],
                                           "bench_loop_*", few, work, False)

    def figure(stage: str) -> str:
        count = f", {counted[stage]:.0f} instructions" if stage in counted else ""
        return f"{ns[stage]:.1f} ns{count}"

    def machinery(stage: str) -> str:
        count = (f", {counted[stage] - counted['cut']:.0f} instructions" if stage in counted
                 else "")
        return f"{ns[stage] - ns['cut']:.1f} ns{count}"

    bare_count = f", {counted['bare']:.0f} instructions" if "bare" in counted else ""
    print(f"  native, {rows:,} rows at one thread, a row (best of {rounds} interleaved rounds; "
          f"instructions by callgrind over {min(rows, 200_000):,} of them):")
    print(f"    bare core, compiled-in table (core_bench cut)     {bare:.1f} ns{bare_count}")
    print(f"    bare core, the modules' view (column_bench cut)   {figure('cut')}")
    print(f"    column job, string in and out                     {figure('column')}")
    print(f"    column job, string_view in and out (Polars)       {figure('column_views')}")
    print(f"    machinery, string: column job less the core       {machinery('column')} "
          f"(target at most {MACHINERY_TARGET_NS:.0f} ns)")
    print(f"    machinery, string_view                            {machinery('column_views')}")
    return bare


def minor_faults(call: Callable[[], object], rounds: int) -> tuple[int, float]:
    """Minor page faults of a call: of the first, and the median of the next rounds, the answers
    dropped after each (as the timed rounds drop them)."""
    import resource

    counts = []
    for _ in range(rounds + 1):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        call()
        counts.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
    return counts[0], statistics.median(counts[1:])


def path_figures(count: int, rounds: int, counts: bool) -> None:
    import pyarrow
    import polars

    from domainsuffix import _columns, arrow

    names = list(build_corpus(count)[0])
    cpus = _columns.cpu_count()
    print(f"{len(names):,} distinct hosts, {cpus} CPUs for this process, load before: "
          f"{load_average()}")
    columns = {
        "pyarrow": pyarrow.array(names),
        "polars": polars.Series("host", names),
        "string_view": pyarrow.array(names, pyarrow.string_view()),
    }
    named: dict[str, Callable[[], object]] = {
        f"privatesuffix {kind} threads=1": (lambda c=column: arrow.privatesuffix(c, threads=1))
        for kind, column in columns.items()
    }
    # The names bench/core.py times (its corpus repeated), for the figure beside the bare core's.
    repeated = pyarrow.array(names_of(len(names)))
    named["privatesuffix pyarrow threads=1, corpus repeated"] = (
        lambda: arrow.privatesuffix(repeated, threads=1))
    peer = polars_tldextract_method()
    if peer is not None:
        named["polars-tldextract (its pool)"] = lambda: peer(columns["polars"])
    times = time_rounds(named, rounds)
    ns = {name: min(values) / len(names) * 1e9 for name, values in times.items()}
    for name, value in ns.items():
        print(f"  {name:<40} {value:>7.1f} ns a row")
    base = ns["privatesuffix pyarrow threads=1"]
    print(f"  Polars / pyarrow: {ns['privatesuffix polars threads=1'] / base:.2f}x "
          f"(target at most 1.1x); string_view / pyarrow: "
          f"{ns['privatesuffix string_view threads=1'] / base:.2f}x")
    bare = native_figures(names, rounds, counts)
    print(f"  pyarrow, one thread, less the bare core: {base - bare:.1f} ns a row "
          f"({base:.1f} less {bare:.1f})")
    # A fresh column of its own, so that the first call's buffers are new to this process.
    fresh = pyarrow.array(names)
    first, faults = minor_faults(lambda: arrow.privatesuffix(fresh, threads=1), rounds)
    print(f"  pyarrow, one thread, minor page faults: {faults / len(names):.5f} a row "
          f"({faults:.0f} a call, median of {rounds}; the first call {first}; a huge page is one)")

    # Parallel efficiency: ten times the rows, so that each thread has many blocks.
    wide = pyarrow.chunked_array([columns["pyarrow"]] * 10)
    counts = [1, 8, None]
    scaled = time_rounds({t: (lambda t=t: arrow.privatesuffix(wide, threads=t)) for t in counts},
                         max(3, rounds // 2))
    one = min(scaled[1])
    for threads in counts[1:]:
        n = threads or cpus
        print(f"  {len(wide):,} rows, threads={threads}: efficiency {one / min(scaled[threads]) / n:.2f}"
              f" ({one / min(scaled[threads]):.1f}x of one thread on {n})")
    print(f"  load after: {load_average()}")


def dask_figures(rounds: int) -> None:
    import dask
    import dask.dataframe as dd
    import pandas

    from domainsuffix import arrow

    names = list(build_corpus(2_000_000)[0])
    frame = pandas.DataFrame({"host": pandas.Series(names, dtype="string[pyarrow]")})
    df = dd.from_pandas(frame, npartitions=60).persist(scheduler="threads")

    def job(threads: int | None) -> Callable[[], object]:
        def add(part: Any) -> Any:
            return part.assign(site=arrow.privatesuffix(part["host"], threads=threads))
        return lambda: df.map_partitions(add).persist(scheduler="threads")

    with dask.config.set(scheduler="threads"):
        times = time_rounds({"threads=None": job(None), "threads=1": job(1)}, rounds)
    ratio = min(times["threads=None"]) / min(times["threads=1"])
    print(f"Dask threaded scheduler, {len(names):,} names in 60 partitions: default threads "
          f"{ratio:.2f}x the time of threads=1 (target at most 1.05x); load {load_average()}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--names", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--path", action="store_true", help="the column path's own figures")
    parser.add_argument("--no-counts", action="store_true",
                        help="--path without callgrind's instruction counts")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        child(options.child, options.names, options.rounds)
        return 0
    if options.path:
        path_figures(options.names, options.rounds, not options.no_counts)
        dask_figures(options.rounds)
        return 0

    import domainsuffix
    from domainsuffix import _columns

    names = names_of(options.names)
    cpus = _columns.cpu_count()
    print(f"python {sys.version.split()[0]}, {cpus} CPUs for this process, "
          f"{len(names):,} names (corpus {corpus_digest(list(build_corpus()[0]))[:12]}), "
          f"list {domainsuffix.LIST_CHECKSUM[:12]}")
    inputs = {kind: build_input(kind, names) for kind in ("list", "pyarrow", "polars")}
    named = {name: (lambda f=function, c=inputs[kind]: f(c))
             for name, (kind, function) in methods().items()}
    times = time_rounds(named, options.rounds)
    single = {"POLARS_MAX_THREADS": "1", "RAYON_NUM_THREADS": "1"}
    alone = {name: run_child(name, options.names, 3) for name in named}
    peer_alone = "polars-tldextract (its pool)" in named
    if peer_alone:
        one = "polars-tldextract (one thread)"
        alone[one] = run_child(one, options.names, options.rounds, single)
        times[one] = [alone[one]["best"], alone[one]["median"]]

    rate = {name: len(names) / min(values) for name, values in times.items()}
    base = rate["comprehension"]
    print(f"\n{'method':<34} {'M items/s':>10} {'median':>8} {'x compr.':>9} {'peak RSS':>9}"
          f" {'input':>7} {'added':>7}")
    for name, values in times.items():
        figures = alone[name]
        print(f"{name:<34} {rate[name] / 1e6:>10.2f} {len(names) / statistics.median(values) / 1e6:>8.2f}"
              f" {rate[name] / base:>9.2f} {figures['rss']:>7.0f} M {figures['inputs']:>5.0f} M"
              f" {figures['rss'] - figures['inputs']:>5.0f} M")
    print(f"(memory of a process that builds one input and runs only that method: its peak while "
          f"running, its resident size with the input built, and the difference. The one-thread "
          f"peer is timed in that process, best and median of {options.rounds}.)")

    print("\ntargets")
    one_thread = rate["arrow pyarrow threads=1"] / base
    eight = rate["arrow pyarrow threads=8"] / base
    print(f"  threads=1 at least 3.0x the comprehension: {one_thread:.2f}x")
    print(f"  threads=8 at least 15x the comprehension:  {eight:.2f}x")
    if peer_alone:
        print(f"  ahead of polars-tldextract on one thread: "
              f"{rate['arrow polars threads=1'] / rate['polars-tldextract (one thread)']:.2f}x")
        print(f"  ahead of polars-tldextract on {cpus} threads:  "
              f"{rate['arrow polars threads=all'] / rate['polars-tldextract (its pool)']:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
