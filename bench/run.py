"""The benchmark of domainsuffix: every figure printed next to its target.

    python bench/run.py            # the full run, about a minute
    python bench/run.py --quick    # smoke run: fewer rounds, fewer instruction counts
    python bench/run.py --batch-only   # the batch row alone, with its instruction counts

Times are ns per call on one fixed corpus, each function measured in rounds that alternate with
str.lower on the same domains, so drift of the machine hits both; medians are reported and
the ratio to str.lower is what to quote, since absolute times vary by machine. Nothing here
asserts a figure: a missed target is printed as MISSED. The batch row times each _many function
the same way, in rounds that alternate with the list comprehension over the scalar function.
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import dis
import gc
import importlib.metadata
import json
import os
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import asdict, dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
REPO = Path(__file__).resolve().parent.parent

import callgrind  # noqa: E402
import sharedobject  # noqa: E402
from cases import (  # noqa: E402
    BATCH_CASES, CASES, LOOP, LOWER, Case, compile_call, compile_expression,
    compile_loop, positional_of, resolve,
)
from corpus import build_corpus, corpus_digest  # noqa: E402

# Targets.
MAX_RATIO = 3.0  # positional call, x str.lower
GOAL_RATIO = 2.0
MAX_KEYWORD_OVERHEAD = 0.15  # keyword call over the positional one
MIN_PEER_FACTOR = 20.0  # peer time / privatesuffix time
MIN_BATCH_SPEEDUP = 2.0  # privatesuffix_many items/s over the comprehension's
BATCH_TARGET = "privatesuffix"
MAX_IMPORT_US = 1000.0
MAX_IMPORT_RSS_BYTES = 1_000_000


@dataclass
class Settings:
    rounds: int
    peer_rounds: int
    sample_ns: int  # aim for each timed sample
    import_runs: int
    quick: bool


FULL = Settings(rounds=31, peer_rounds=9, sample_ns=4_000_000, import_runs=21, quick=False)
QUICK = Settings(rounds=5, peer_rounds=3, sample_ns=1_000_000, import_runs=5, quick=True)


@dataclass
class Timing:
    label: str
    ns: float  # median ns per call
    base_ns: float  # median ns per call of the interleaved baseline
    ratio: float  # median of the per-round ratios case / baseline
    spread: float  # half the interquartile range of those ratios: the noise of the figure


# ---- timing ------------------------------------------------------------------------------


def _sample(run, corpus, f, passes: int) -> float:
    """ns per call over `passes` passes."""
    start = time.perf_counter_ns()
    for _ in range(passes):
        run(corpus, f)
    return (time.perf_counter_ns() - start) / (passes * len(corpus))


def _passes_for(run, corpus, f, sample_ns: int) -> int:
    start = time.perf_counter_ns()
    run(corpus, f)
    once = max(1, time.perf_counter_ns() - start)
    return max(1, round(sample_ns / once))


def interleaved(base: tuple, case: tuple, corpus: list[str], rounds: int, sample_ns: int):
    """(base ns, case ns, median ratio, spread of the ratios): each round times both, the
    order swapping from round to round so that neither always runs first."""
    base_run, base_f = base
    case_run, case_f = case
    for _ in range(2):  # warm caches and the interpreter's specialisation
        base_run(corpus, base_f)
        case_run(corpus, case_f)
    base_passes = _passes_for(base_run, corpus, base_f, sample_ns)
    case_passes = _passes_for(case_run, corpus, case_f, sample_ns)
    base_ns, case_ns, ratios = [], [], []
    gc.collect()
    for r in range(rounds):
        if r % 2 == 0:
            b = _sample(base_run, corpus, base_f, base_passes)
            c = _sample(case_run, corpus, case_f, case_passes)
        else:
            c = _sample(case_run, corpus, case_f, case_passes)
            b = _sample(base_run, corpus, base_f, base_passes)
        base_ns.append(b)
        case_ns.append(c)
        ratios.append(c / b)
    return (statistics.median(base_ns), statistics.median(case_ns), statistics.median(ratios),
            _half_iqr(ratios))


def _half_iqr(values: list[float]) -> float:
    if len(values) < 4:
        return float("nan")
    q1, _, q3 = statistics.quantiles(values, n=4)
    return (q3 - q1) / 2


def time_calls(module, corpus: list[str], settings: Settings) -> dict[str, Timing]:
    lower = (compile_loop(LOWER), str.lower)
    results: dict[str, Timing] = {}
    for case in (LOOP, *CASES):
        measured = (compile_loop(case), resolve(case, module))
        base, ns, ratio, spread = interleaved(lower, measured, corpus, settings.rounds,
                                              settings.sample_ns)
        results[case.label] = Timing(case.label, ns, base, ratio, spread)
    return results


def time_keyword_overheads(module, corpus: list[str], settings: Settings) -> dict[str, Timing]:
    """Each call with a keyword switch against the same call without it, in interleaved
    rounds: the overhead comes from one pair of loops, not from two ratios to str.lower that
    drift apart from row to row."""
    results: dict[str, Timing] = {}
    for case in CASES:
        if not case.positional:
            continue
        positional = positional_of(case)
        base = (compile_loop(positional), resolve(positional, module))
        measured = (compile_loop(case), resolve(case, module))
        base_ns, ns, ratio, spread = interleaved(base, measured, corpus, settings.rounds,
                                                 settings.sample_ns)
        results[case.label] = Timing(case.label, ns, base_ns, ratio, spread)
    return results


@dataclass
class BatchTiming:
    label: str
    batch_ns: float  # median ns per item of the batch call
    comprehension_ns: float  # median ns per item of the comprehension, interleaved with it
    speedup: float  # median of the per-round ratios comprehension / batch
    spread: float


def time_batches(module, corpus: list[str], settings: Settings) -> list[BatchTiming]:
    """Each batch function against the comprehension it replaces, in interleaved rounds; both
    build the whole list of answers, so ns per item compare directly."""
    results = []
    for case in BATCH_CASES:
        batch = (compile_expression(case.batch, case.label), getattr(module, case.batch_function))
        comprehension = (compile_expression(case.comprehension, case.comprehension),
                         getattr(module, case.function))
        batch_ns, comprehension_ns, speedup, spread = interleaved(
            batch, comprehension, corpus, settings.rounds, settings.sample_ns)
        results.append(BatchTiming(case.label, batch_ns, comprehension_ns, speedup, spread))
    return results


# ---- peers -------------------------------------------------------------------------------


class NetworkGuard:
    """Refuses and counts every attempt to resolve or connect while active."""

    def __init__(self) -> None:
        self.attempts: list[str] = []

    @contextlib.contextmanager
    def active(self):
        saved = (socket.socket.connect, socket.socket.connect_ex, socket.create_connection,
                 socket.getaddrinfo)

        def refuse(name):
            def refused(*args, **kwargs):
                self.attempts.append(f"{name}{args[1:] if name.startswith('socket.') else args}")
                raise OSError(f"network access refused by the benchmark ({name})")
            return refused

        socket.socket.connect = refuse("socket.connect")
        socket.socket.connect_ex = refuse("socket.connect_ex")
        socket.create_connection = refuse("create_connection")
        socket.getaddrinfo = refuse("getaddrinfo")
        try:
            yield self
        finally:
            (socket.socket.connect, socket.socket.connect_ex, socket.create_connection,
             socket.getaddrinfo) = saved


@dataclass
class Peer:
    name: str
    version: str
    case: Case  # call expression over f and d that yields the registrable domain
    function: object
    note: str


def load_peers() -> tuple[list[Peer], list[str]]:
    """The peers that import, and a line for each that does not."""
    peers: list[Peer] = []
    missing: list[str] = []
    try:
        import tldextract

        # No URLs and no cache: the bundled snapshot, read from the package itself.
        extract = tldextract.TLDExtract(
            suffix_list_urls=(), cache_dir=None, include_psl_private_domains=True
        )
        attribute = ("top_domain_under_public_suffix"
                     if hasattr(tldextract.tldextract.ExtractResult,
                                "top_domain_under_public_suffix")
                     else "registered_domain")
        peers.append(Peer(
            "tldextract", importlib.metadata.version("tldextract"),
            Case("tldextract", "", f"f(d).{attribute}"), extract,
            f"TLDExtract(suffix_list_urls=(), cache_dir=None, include_psl_private_domains=True)"
            f"(d).{attribute}",
        ))
    except ImportError as error:
        missing.append(f"tldextract: not installed ({error}); pip install '.[bench]'")
    try:
        import publicsuffix2

        psl = publicsuffix2.PublicSuffixList()  # the list bundled with the package
        peers.append(Peer(
            "publicsuffix2", importlib.metadata.version("publicsuffix2"),
            Case("publicsuffix2", "", "f(d)"), psl.get_sld, "PublicSuffixList().get_sld(d)",
        ))
    except ImportError as error:
        missing.append(f"publicsuffix2: not installed ({error}); pip install '.[bench]'")
    return peers, missing


def time_peers(module, corpus: list[str], settings: Settings):
    guard = NetworkGuard()
    rows = []
    with guard.active():
        peers, missing = load_peers()
        registrable = next(c for c in CASES if c.function == "privatesuffix" and not c.positional)
        ours = (compile_loop(registrable), module.privatesuffix)
        for peer in peers:
            accepted, failures, agree = [], 0, 0
            call = compile_call(peer.case)
            for domain in corpus:
                try:
                    answer = call(peer.function, domain)
                    answer = answer.lower() if answer else None
                except Exception:  # a peer that raises on a domain is timed without it
                    failures += 1
                    continue
                accepted.append(domain)
                agree += answer == module.privatesuffix(domain)
            theirs = (compile_loop(peer.case), peer.function)
            ours_ns, peer_ns, factor, _ = interleaved(
                ours, theirs, accepted, settings.peer_rounds, settings.sample_ns * 4
            )
            rows.append((peer, ours_ns, peer_ns, factor, len(accepted), failures, agree))
    return rows, missing, guard.attempts


# ---- import cost, sizes --------------------------------------------------------------------


IMPORT_SCRIPT = """\
def rss_kib():
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
rss_kib()
before = rss_kib()
import {module}
after = rss_kib()
print(before, after)
"""


@dataclass
class ImportCost:
    us: dict[str, float]  # median cumulative us of each of the module's importtime lines
    rss_kib: float  # median VmRSS added by the import
    rss_before_kib: float
    loaded: list[str]  # modules the import loaded, in importtime order


def import_cost(module: str, runs: int, env: dict[str, str] | None = None) -> ImportCost:
    """-X importtime and VmRSS around `import module`, each run a fresh interpreter started
    in an empty directory (so the current directory's listing costs nothing)."""
    figures: dict[str, list[int]] = {}
    added: list[int] = []
    before_all: list[int] = []
    loaded: list[str] = []
    with tempfile.TemporaryDirectory(prefix="ds-import-") as cwd:
        for i in range(runs + 1):
            result = subprocess.run(
                [sys.executable, "-X", "importtime", "-c", IMPORT_SCRIPT.format(module=module)],
                capture_output=True, text=True, cwd=cwd, env=env,
            )
            if result.returncode != 0:
                raise RuntimeError(result.stderr.strip().splitlines()[-1])
            lines = [m.groups() for m in re.finditer(
                r"import time:\s+(\d+) \|\s+(\d+) \|( *)(\S+)", result.stderr)]
            # The lines nested above the module's top-level line are the modules it pulled in.
            top = next(k for k, (_, _, indent, name) in enumerate(lines)
                       if name == module and len(indent) == 1)
            start = top
            while start > 0 and len(lines[start - 1][2]) > 1:
                start -= 1
            if i == 0:  # the first run may still write byte-code; it is not counted
                loaded = [name for _, _, _, name in lines[start:top + 1]]
                continue
            for _, cumulative, _, name in lines[start:top + 1]:
                if name.split(".")[0] == module:
                    figures.setdefault(name, []).append(int(cumulative))
            before, after = (int(v) for v in result.stdout.split())
            added.append(after - before)
            before_all.append(before)
    return ImportCost({name: statistics.median(v) for name, v in figures.items()},
                      statistics.median(added), statistics.median(before_all), loaded)


def runtime_libraries(so_path: str) -> list[str]:
    """The shared libraries the object pulls into the interpreter beyond libc."""
    if shutil.which("ldd") is None:
        return []
    libraries = []
    listing = subprocess.run(["ldd", so_path], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        match = re.match(r"\s*(\S+) => (/\S+)", line)
        if match and not re.match(r"(libc|ld-linux|libpython)", match.group(1)):
            libraries.append(match.group(2))
    return libraries


def table_sizes(so_path: str, checksum: str) -> tuple[dict[str, int], str]:
    """Bytes of the constant arrays and where the figures come from: the symbol table of the
    object or of its unstripped twin in a build tree, else the generated unit of a build of
    the same list (the suffix table alone)."""
    for candidate in (Path(so_path), sharedobject.unstripped_twin(so_path)):
        if candidate is not None:
            arrays = sharedobject.constant_arrays(candidate)
            if arrays:
                return arrays, f"symbols of {_shown(candidate)}"
    units = sorted(REPO.glob("build/*/generated/suffix_table_data.cpp"),
                   key=lambda unit: unit.stat().st_mtime, reverse=True)
    for unit in units:
        arrays = _table_unit(unit, checksum)
        if arrays:
            return arrays, _shown(unit)
    return {}, ""


def _shown(path: Path) -> str:
    return str(path.relative_to(REPO)) if path.is_relative_to(REPO) else str(path)


def _table_unit(unit: Path, checksum: str) -> dict[str, int]:
    text = unit.read_text(encoding="utf-8", errors="replace")
    if checksum not in text.split("\n", 1)[0]:
        return {}
    arrays = {}
    for name, width in sharedobject.SUFFIX_ARRAYS.items():
        count = (re.search(rf"sizeof\({name}\) == (\d+) \+ 1", text)
                 or re.search(rf"sizeof\({name}\) / sizeof\({name}\[0\]\) == (\d+)", text))
        if not count:
            return {}
        arrays[name] = int(count.group(1)) * width
    return arrays



def mark(met: bool) -> str:
    return "met" if met else "MISSED"


class Report:
    def __init__(self) -> None:
        self.targets: list[tuple[str, str, bool]] = []  # (what, figure, met)
        self.figures: dict = {}

    def target(self, what: str, figure: str, met: bool) -> str:
        self.targets.append((what, figure, met))
        return mark(met)


def section(title: str) -> None:
    print(f"\n== {title} " + "=" * max(0, 86 - len(title)))


def print_calls(results: dict[str, Timing], overheads: dict[str, Timing],
                report: Report) -> None:
    width = max(len(c.label) for c in (LOWER, *CASES)) + 2
    print(f"  {'call':<{width}}{'ns/call':>9}{'x lower':>9}{'noise':>7}  {'target':<28}status")
    lower_ns = statistics.median(t.base_ns for t in results.values())
    print(f"  {LOWER.label:<{width}}{lower_ns:>9.1f}{1.0:>8.1f}x{'':>7}  {'denominator':<28}")
    loop = results[LOOP.label]
    print(f"  {LOOP.label:<{width}}{loop.ns:>9.1f}{loop.ratio:>8.1f}x{'':>7}  "
          f"{'the loop alone, in every row':<28}")
    for case in CASES:
        timing = results[case.label]
        figures = (f"  {case.label:<{width}}{timing.ns:>9.1f}{timing.ratio:>8.1f}x"
                   f"{f'±{timing.spread:.1f}':>7}  ")
        if not case.positional:
            goal = "goal met" if timing.ratio <= GOAL_RATIO else "goal missed"
            status = report.target(f"{case.label} <= {MAX_RATIO:.1f}x str.lower",
                                   f"{timing.ratio:.1f}x", timing.ratio <= MAX_RATIO)
            print(f"{figures}{f'<= {MAX_RATIO:.1f}x, goal {GOAL_RATIO:.1f}x':<28}{status} ({goal})")
        else:
            overhead = overheads[case.label].ratio - 1
            status = report.target(f"{case.label} <= +{MAX_KEYWORD_OVERHEAD:.0%} over positional",
                                   f"{overhead:+.1%}", overhead <= MAX_KEYWORD_OVERHEAD)
            print(f"{figures}{f'{overhead:+.1%} (<= +{MAX_KEYWORD_OVERHEAD:.0%})':<28}{status}")
    print("  noise: half the interquartile range of the per-round ratios; a keyword call's overhead"
          " is timed against its positional call, interleaved")
    report.figures["calls"] = {k: asdict(v) for k, v in results.items()}
    report.figures["keyword_overheads"] = {k: asdict(v) for k, v in overheads.items()}


def print_batches(results: list[BatchTiming], report: Report) -> None:
    width = max(len(t.label) for t in results) + 2
    print(f"  {'call':<{width}}{'items/s':>10}{'ns/item':>9}{'comprehension':>15}"
          f"{'ns/item':>9}{'x faster':>10}{'noise':>7}  {'target':<10}status")
    for timing, case in zip(results, BATCH_CASES, strict=True):
        figures = (f"  {timing.label:<{width}}{_per_second(timing.batch_ns):>10}"
                   f"{timing.batch_ns:>9.1f}{_per_second(timing.comprehension_ns):>15}"
                   f"{timing.comprehension_ns:>9.1f}{timing.speedup:>9.2f}x"
                   f"{f'±{timing.spread:.2f}':>7}")
        if case.function == BATCH_TARGET:
            status = report.target(
                f"{timing.label} >= {MIN_BATCH_SPEEDUP:.1f}x the items/s of {case.comprehension}",
                f"{timing.speedup:.2f}x", timing.speedup >= MIN_BATCH_SPEEDUP)
            print(f"{figures}  {f'>= {MIN_BATCH_SPEEDUP:.1f}x':<10}{status}")
        else:
            print(figures)
    print("  comprehension: [f(d) for d in domains] over the scalar function, the same answers;"
          " items/s in millions")
    report.figures["batch"] = [asdict(t) for t in results]


def _per_second(ns_per_item: float) -> str:
    return f"{1e3 / ns_per_item:.2f} M"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smoke run")
    parser.add_argument("--rounds", type=int, help="interleaved rounds per call")
    parser.add_argument("--cpu", type=int, help="pin the run to this CPU")
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--batch-only", action="store_true",
                        help="the batch row and its instruction counts, nothing else")
    parser.add_argument("--json", type=Path, help="also write the figures here")
    args = parser.parse_args(argv)
    settings = QUICK if args.quick else FULL
    if args.rounds:
        settings = dataclasses.replace(settings, rounds=args.rounds)
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})

    try:
        import domainsuffix
    except ImportError as error:
        print(f"domainsuffix does not import: {error}", file=sys.stderr)
        return 1
    report = Report()
    corpus, _, list_checksum = build_corpus()
    so_path = getattr(getattr(domainsuffix, "_lookup", None), "__file__", None)

    print("domainsuffix benchmark" + (" (quick)" if settings.quick else ""))
    print(f"  python     {platform.python_implementation()} {platform.python_version()}"
          f" ({sys.executable})")
    print(f"  machine    {platform.machine()}, {_cpu_model()}, {os.cpu_count()} CPUs"
          + (f", pinned to CPU {args.cpu}" if args.cpu is not None else ""))
    print(f"  module     {so_path or domainsuffix.__file__}")
    cpu_path = getattr(getattr(domainsuffix, "_extras", None), "_cpu_path", None)
    print(f"  CPU path   {cpu_path() if cpu_path else '(one path only)'}")
    print(f"  list       LIST_CHECKSUM {getattr(domainsuffix, 'LIST_CHECKSUM', '?')}")
    print(f"  corpus     {len(corpus)} domains from the list (sha256 {list_checksum[:16]}...),"
          f" corpus sha256 {corpus_digest(corpus)[:16]}...")
    report.figures["corpus"] = {"size": len(corpus), "sha256": corpus_digest(corpus)}
    print_call_path(domainsuffix, corpus)

    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        if not args.batch_only:
            section(f"ns per call, {settings.rounds} rounds interleaved with str.lower (medians)")
            print_calls(time_calls(domainsuffix, corpus, settings),
                        time_keyword_overheads(domainsuffix, corpus, settings), report)
        section(f"batch: items per second against a list comprehension, {settings.rounds} rounds"
                " interleaved (medians)")
        print_batches(time_batches(domainsuffix, corpus, settings), report)
    finally:
        if gc_was_enabled:
            gc.enable()
    if args.batch_only:
        if not args.no_callgrind:
            section("instructions per item (callgrind)")
            print_batch_instructions(settings, report)
        return finish(report, args.json)

    section("peers: the registrable domain, interleaved with privatesuffix(d)")
    if args.no_peers:
        print("  skipped (--no-peers)")
    else:
        print_peers(domainsuffix, corpus, settings, report)

    section("import")
    print_import(so_path, settings, report)

    section("sizes")
    print_sizes(so_path, getattr(domainsuffix, "LIST_CHECKSUM", "?"), report)

    section("instructions per call (callgrind)")
    if args.no_callgrind:
        print("  skipped (--no-callgrind)")
    else:
        print_callgrind(settings, report)

    return finish(report, args.json)


def finish(report: Report, json_path: Path | None) -> int:
    section("targets")
    met = sum(1 for _, _, ok in report.targets if ok)
    for what, figure, ok in report.targets:
        print(f"  {mark(ok):<7} {what}: {figure}")
    print(f"  {met} of {len(report.targets)} targets met")
    if json_path:
        report.figures["targets"] = [
            {"target": w, "figure": f, "met": ok} for w, f, ok in report.targets
        ]
        json_path.write_text(json.dumps(report.figures, indent=2, ensure_ascii=False) + "\n")
    return 0


def print_peers(module, corpus, settings: Settings, report: Report) -> None:
    rows, missing, attempts = time_peers(module, corpus, settings)
    for line in missing:
        print(f"  {line}")
    if not rows:
        return
    print(f"  {'peer':<24}{'ns/call':>10}{'ours ns':>10}{'x slower':>10}  "
          f"{'target':<10}{'status':<8}answers equal to ours")
    report.figures["peers"] = {}
    for peer, ours_ns, peer_ns, factor, count, failures, agree in rows:
        name = f"{peer.name} {peer.version}"
        status = report.target(f"privatesuffix >= {MIN_PEER_FACTOR:.0f}x faster than {name}",
                               f"{factor:.1f}x", factor >= MIN_PEER_FACTOR)
        extra = f"; raised on {failures}, timed without them" if failures else ""
        print(f"  {name:<24}{peer_ns:>10.1f}{ours_ns:>10.1f}{factor:>9.1f}x  "
              f"{f'>= {MIN_PEER_FACTOR:.0f}x':<10}{status:<8}{agree} of {count}{extra}")
        report.figures["peers"][peer.name] = {
            "version": peer.version, "ns": peer_ns, "ours_ns": ours_ns, "factor": factor,
            "agree": agree, "domains": count, "raised": failures,
        }
    for peer, *_ in rows:
        print(f"  {peer.name}: {peer.note}")
    print(f"  network attempts while loading and timing the peers: {len(attempts)}"
          + (f" ({', '.join(attempts[:3])})" if attempts else " (sockets guarded)"))


def print_import(so_path: str | None, settings: Settings, report: Report) -> None:
    runs = settings.import_runs
    try:
        cost = import_cost("domainsuffix", runs)
    except (RuntimeError, StopIteration, ValueError) as error:
        print(f"  import failed: {error}")
        return
    total = cost.us.get("domainsuffix", float("nan"))
    for name, us in sorted(cost.us.items()):
        print(f"  {name:<28}{us:>8.0f} us cumulative (-X importtime, median of {runs})")
    status = report.target(f"import < {MAX_IMPORT_US / 1000:.0f} ms", f"{total:.0f} us",
                           total < MAX_IMPORT_US)
    print(f"  import domainsuffix: {total:.0f} us, target < {MAX_IMPORT_US:.0f} us: {status}")
    print(f"  modules the import loaded: {', '.join(cost.loaded)}")
    status = report.target(f"import adds < {MAX_IMPORT_RSS_BYTES / 1e6:.0f} MB RSS",
                           f"{cost.rss_kib:.0f} KiB", cost.rss_kib * 1024 < MAX_IMPORT_RSS_BYTES)
    print(f"  resident memory added: {cost.rss_kib:.0f} KiB (VmRSS {cost.rss_before_kib:.0f} ->"
          f" {cost.rss_before_kib + cost.rss_kib:.0f} KiB, median of {runs}),"
          f" target < 1 MB: {status}")
    report.figures["import"] = asdict(cost)

    # Where it goes: the libraries the object loads, and what any package import costs here.
    libraries = runtime_libraries(so_path) if so_path else []
    if libraries:
        env = dict(os.environ, LD_PRELOAD=" ".join(libraries))
        preloaded = import_cost("domainsuffix", runs, env)
        us = preloaded.us.get("domainsuffix", float("nan"))
        print(f"  with {', '.join(Path(lib).name for lib in libraries)} already loaded:"
              f" {us:.0f} us, {preloaded.rss_kib:.0f} KiB")
        report.figures["import_runtime_preloaded"] = asdict(preloaded)
    with tempfile.TemporaryDirectory(prefix="ds-empty-") as tmp:
        (Path(tmp) / "ds_bench_empty").mkdir()
        (Path(tmp) / "ds_bench_empty" / "__init__.py").write_text("")
        env = dict(os.environ, PYTHONPATH=tmp)
        empty = import_cost("ds_bench_empty", runs, env)
    us = empty.us.get("ds_bench_empty", float("nan"))
    print(f"  reference, an empty package: {us:.0f} us, {empty.rss_kib:.0f} KiB"
          " (the floor of any package import on this machine)")
    report.figures["import_empty_package"] = asdict(empty)


def print_sizes(so_path: str | None, checksum: str, report: Report) -> None:
    if not so_path:
        print("  no shared object found (domainsuffix._lookup has no __file__)")
        return
    size = os.path.getsize(so_path)
    print(f"  {Path(so_path).name}: {size:,} bytes")
    sections = sharedobject.section_sizes(so_path)
    shown = [s for s in sharedobject.SECTIONS if s in sections]
    if shown:
        print("  sections: " + ", ".join(f"{s} {sections[s]:,}" for s in shown))
    arrays, source = table_sizes(so_path, checksum)
    if arrays:
        suffix_parts, other = [], 0
        for name, width in sharedobject.SUFFIX_ARRAYS.items():
            if name in arrays:
                count = f" ({arrays[name] // width:,} records)" if width > 1 else ""
                suffix_parts.append(f"{name} {arrays[name]:,}{count}")
        suffix_total = sum(arrays.get(n, 0) for n in sharedobject.SUFFIX_ARRAYS)
        other = {n: b for n, b in arrays.items() if n not in sharedobject.SUFFIX_ARRAYS}
        print(f"  suffix table {suffix_total:,} bytes: {', '.join(suffix_parts)}")
        if other:
            large = sorted(((b, n) for n, b in other.items() if b >= 256), reverse=True)
            rest = len(other) - len(large)
            print(f"  other constant arrays {sum(other.values()):,} bytes: "
                  + ", ".join(f"{n} {b:,}" for b, n in large)
                  + (f" and {rest} smaller" if rest else ""))
        print(f"  (array sizes from {source})")
    else:
        print("  constant arrays: the object has no symbol table and no build tree under build/"
              " holds its twin or a generated unit of this list")
    report.figures["sizes"] = {"so": size, "sections": sections, "arrays": arrays}


def print_callgrind(settings: Settings, report: Report) -> None:
    missing = callgrind.available()
    if missing:
        print(f"  skipped: {missing}")
        return
    cases = [LOOP, LOWER, *(c for c in CASES if not (settings.quick and c.positional))]
    domains = callgrind.QUICK_DOMAINS if settings.quick else callgrind.DOMAINS
    try:
        results = callgrind.measure(cases, domains, callgrind.CALLS, jobs=min(8, os.cpu_count()))
    except RuntimeError as error:
        print(f"  failed: {error}")
        return
    print(f"  instructions per loop iteration: {callgrind.CALLS} calls minus 0 calls;"
          f" subtract the bare loop for the call alone")
    callgrind.print_table(results, cases, domains)
    report.figures["instructions"] = {f"{k[0]} | {k[1]}": v for k, v in results.items()}
    print()
    print_batch_instructions(settings, report)
    if not settings.quick:
        print("\n  where the instructions of privatesuffix(d) go (bench/callgrind.py --profile):")
        try:
            callgrind.profile("privatesuffix", 2, "f(d)", 12, views=("no",))
        except (RuntimeError, subprocess.CalledProcessError) as error:
            print(f"  profile failed: {error}")


def print_batch_instructions(settings: Settings, report: Report) -> None:
    missing = callgrind.available()
    if missing:
        print(f"  batch instruction counts skipped: {missing}")
        return
    cases = tuple(c for c in BATCH_CASES if not settings.quick or c.function == BATCH_TARGET)
    try:
        results = callgrind.measure_batches(cases, jobs=min(8, os.cpu_count()))
    except RuntimeError as error:
        print(f"  batch instruction counts failed: {error}")
        return
    print(f"  batch: instructions per item over the corpus ({callgrind.BATCH_PASSES} passes minus"
          " 0), against the comprehension over the scalar function")
    callgrind.print_batch_table(results, cases)
    report.figures["batch_instructions"] = {f"{k[0]} | {k[1]}": v for k, v in results.items()}


# Call instructions of the interpreter's generic call path. 3.11 keeps an unspecialised call as
# PRECALL and CALL (or their ADAPTIVE forms), 3.12 as CALL; 3.13 rewrites a call of a callable it
# has no special form for into CALL_NON_PY_GENERAL, the same generic path under a specialised
# name, and does not specialise calls with keywords (CALL_KW) at all.
GENERIC_CALLS = {"PRECALL", "PRECALL_ADAPTIVE", "CALL", "CALL_ADAPTIVE", "CALL_KW",
                 "CALL_NON_PY_GENERAL"}


def call_instructions(case: Case, function, corpus: list[str]) -> list[str]:
    """The call instructions the interpreter runs for the case once warmed up: whether it
    specialised the call (a builtin of METH_FASTCALL | METH_KEYWORDS becomes
    CALL_BUILTIN_FAST_WITH_KEYWORDS on 3.12 and 3.13, and PRECALL_BUILTIN_FAST_WITH_KEYWORDS
    on 3.11 only when those are exactly its flags) or kept the generic path."""
    run = compile_loop(case)
    for _ in range(2):
        run(corpus, function)
    names = [ins.opname for ins in dis.get_instructions(run, adaptive=True)
             if "CALL" in ins.opname]
    return list(dict.fromkeys(names))


def print_call_path(module, corpus: list[str]) -> None:
    """Whether the interpreter specialised the call site of str.lower and of each of the six
    functions, as called positionally and with one keyword switch."""
    functions = list(dict.fromkeys(c.function for c in CASES))
    for case in (LOWER, *(next(c for c in CASES if c.function == name) for name in functions),
                 next(c for c in CASES if c.function == "privatesuffix" and c.positional)):
        names = call_instructions(case, resolve(case, module), corpus[:200])
        kept = "generic path, not specialised" if set(names) <= GENERIC_CALLS else "specialised"
        print(f"  call site  {case.label}: {', '.join(names) or '?'} ({kept})")


def _cpu_model() -> str:
    with contextlib.suppress(OSError):
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())
