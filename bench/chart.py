"""The headline figures of one run, drawn as a chart (SVG or PNG, by the file's suffix).

    pip install '.[bench]'                        # matplotlib and the peers
    python bench/chart.py --out docs/images/figures.svg
    python bench/chart.py --tiny --out /tmp/chart.png    # a smoke run on a tiny corpus

Three panels, each measured in interleaved rounds of this one run (each round runs every row
once, so a noisy moment costs all of them alike); each figure is a median:

- per call: ns of privatesuffix(d) beside str.lower(d), tldextract and publicsuffix2, over the
  bench corpus, each in the same `for d in corpus: f(d)` loop, one pass a sample, each row in
  rounds that time str.lower before and after it (as bench/paired.py does);
- columns: M names/s of arrow.privatesuffix on a Polars Series by thread count, beside
  polars-tldextract's registrable_domain on its own thread pool, with the same list file;
- command line: M lines/s of `domainsuffix -f FILE` beside `psl --print-reg-domain` (libpsl's
  tool, fed the same list) and `cat FILE`, each a whole process writing to a file.

A row whose peer is not installed is left out, and so is each one named with --without. The
figures are printed too, and written with --json FILE. Nothing here asserts a figure.
"""

from __future__ import annotations

import argparse
import datetime
import importlib.metadata
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
sys.path.insert(0, str(BENCH))

import cli  # noqa: E402
import columns  # noqa: E402
from corpus import LIST_PATH, build_corpus  # noqa: E402

PEERS = ("tldextract", "publicsuffix2", "polars-tldextract", "psl")
FORMATS = {".svg", ".png"}


class Scale:
    """How much work each panel does: the full run, or a smoke run that only shows the script
    still works."""

    def __init__(self, tiny: bool):
        self.calls = 300 if tiny else 4_000
        self.call_rounds = 3 if tiny else 31
        self.names = 5_000 if tiny else 1_000_000
        self.column_rounds = 2 if tiny else 7
        self.lines = 2_000 if tiny else 1_000_000
        self.cli_runs = 1 if tiny else 5
        self.max_threads = 2 if tiny else None


def call_loop(f: Callable[[str], object], corpus: list[str]) -> float:
    # One pass a sample: passes of the same names back to back would let the branch predictor
    # learn the corpus, which no caller's names allow.
    started = time.perf_counter()
    for d in corpus:
        f(d)
    return time.perf_counter() - started


def call_rows(without: set[str]) -> dict[str, Callable[[str], object]]:
    import domainsuffix

    rows: dict[str, Callable[[str], object]] = {
        "str.lower": str.lower, "domainsuffix": domainsuffix.privatesuffix}
    if "tldextract" not in without:
        try:
            import tldextract
        except ImportError:
            pass
        else:
            # The bundled snapshot, no URLs and no cache: nothing is fetched.
            rows["tldextract"] = tldextract.TLDExtract(
                suffix_list_urls=(), cache_dir=None, include_psl_private_domains=True)
    if "publicsuffix2" not in without:
        try:
            import publicsuffix2
        except ImportError:
            pass
        else:
            rows["publicsuffix2"] = publicsuffix2.PublicSuffixList().get_sld
    return rows


def time_calls(scale: Scale, without: set[str]) -> dict[str, dict[str, float]]:
    rows = call_rows(without)
    corpus = []
    for domain in build_corpus(scale.calls)[0]:
        try:  # a domain that a peer refuses is timed for none of them
            for f in rows.values():
                f(domain)
        except Exception:
            continue
        corpus.append(domain)
    # Each row in rounds of its own, str.lower timed before and after it in every round (as
    # bench/paired.py does): its ratio is the median of the rounds' ratios, with the row's own
    # data warm in the caches rather than evicted by another library's.
    lower: list[float] = []
    figures: dict[str, dict[str, float]] = {}
    for name, f in rows.items():
        if f is str.lower:
            continue
        ns, ratios = [], []
        for _ in range(scale.call_rounds):
            before, during, after = (call_loop(g, corpus) for g in (str.lower, f, str.lower))
            ns.append(during * 1e9 / len(corpus))
            ratios.append(2 * during / (before + after))
            lower += [before * 1e9 / len(corpus), after * 1e9 / len(corpus)]
        figures[name] = {"ns": statistics.median(ns), "x_lower": statistics.median(ratios)}
    return {"str.lower": {"ns": statistics.median(lower), "x_lower": 1.0}, **figures}


def time_columns(scale: Scale, without: set[str]) -> dict[str, Any]:
    import polars

    from domainsuffix import _columns, arrow

    cpus = _columns.cpu_count()
    counts = [t for t in (1, 2, 4, 8, 16, 32, 64) if t < cpus and t <= (scale.max_threads or t)]
    if scale.max_threads is None or cpus <= scale.max_threads:
        counts.append(cpus)
    series = polars.Series("host", columns.names_of(scale.names))
    named: dict[str, Callable[[], object]] = {
        f"threads={t}": (lambda t=t: arrow.privatesuffix(series, threads=t)) for t in counts}
    if "polars-tldextract" not in without:
        peer = columns.polars_tldextract_method()
        if peer is not None:
            named["polars-tldextract"] = lambda: peer(series)
    times = columns.time_rounds(named, scale.column_rounds)
    rate = {name: len(series) / statistics.median(values) / 1e6 for name, values in times.items()}
    return {"names": len(series), "threads": counts,
            "domainsuffix": [rate[f"threads={t}"] for t in counts],
            "polars-tldextract": rate.get("polars-tldextract")}


def time_command_line(scale: Scale, without: set[str]) -> dict[str, float]:
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        hosts = work / "hosts.txt"
        cli.write_hosts(hosts, scale.lines)
        script = Path(sys.executable).with_name("domainsuffix")
        ours = [str(script)] if script.exists() else [sys.executable, "-m", "domainsuffix"]
        rows = {"domainsuffix": [*ours, "-f", str(hosts)]}
        psl = None if "psl" in without else shutil.which("psl")
        if psl:
            rows["psl"] = [psl, "--load-psl-file", str(LIST_PATH), "--print-reg-domain", "-b"]
        rows["cat"] = ["cat", str(hosts)]
        seconds: dict[str, list[float]] = {name: [] for name in rows}
        for _ in range(scale.cli_runs):
            for name, command in rows.items():
                with open(hosts, "rb") as given, open(work / "out", "wb") as out:
                    started = time.perf_counter()
                    subprocess.run(command, stdin=given, stdout=out, check=True, timeout=600)
                    seconds[name].append(time.perf_counter() - started)
    return {name: scale.lines / statistics.median(values) / 1e6 for name, values in seconds.items()}


def machine() -> str:
    model = platform.processor() or "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    cpus = len(os.sched_getaffinity(0))
    return f"{model}, {cpus} CPUs for this run, CPython {platform.python_version()}"


def commit() -> str | None:
    done = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True)
    return (done.stdout.strip() or None) if done.returncode == 0 else None


def draw(figures: dict[str, Any], out: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plt.rcParams["svg.hashsalt"] = "domainsuffix"  # the same figures give the same file
    fig, (calls, cols, lines) = plt.subplots(1, 3, figsize=(14, 4.4), layout="constrained")
    ours, peer = "#1f6fb4", "#a0a0a0"

    names = list(figures["calls"])
    ns = [figures["calls"][n]["ns"] for n in names]
    bars = calls.barh(names, ns, color=[ours if n == "domainsuffix" else peer for n in names])
    calls.bar_label(bars, [f"{figures['calls'][n]['x_lower']:.1f}x" for n in names], padding=3)
    calls.invert_yaxis()
    calls.set_xscale("log")
    calls.set_xlim(min(ns) / 4, max(ns) * 4)  # bars that start well left; room for labels
    calls.set_xlabel("ns per call (log scale; label: times str.lower)")
    calls.set_title("one name: privatesuffix(d)")

    column = figures["columns"]
    cols.plot(column["threads"], column["domainsuffix"], "o-", color=ours,
              label="domainsuffix.arrow")
    if column["polars-tldextract"] is not None:
        cols.axhline(column["polars-tldextract"], color=peer, linestyle="--",
                     label="polars-tldextract (its own pool)")
    cols.set_xscale("log", base=2)
    cols.set_xticks(column["threads"], [str(t) for t in column["threads"]])
    cols.set_ylim(bottom=0)
    cols.set_xlabel("threads")
    cols.set_ylabel("M names/s")
    cols.set_title(f"a Polars column of {column['names']:,} names")
    cols.legend(loc="upper left")

    rows = list(figures["command_line"])
    rates = [figures["command_line"][r] for r in rows]
    bars = lines.barh(rows, rates, color=[ours if r == "domainsuffix" else peer for r in rows])
    lines.bar_label(bars, [f"{r:.2f}" for r in rates], padding=3)
    lines.invert_yaxis()
    lines.set_xscale("log")
    lines.set_xlim(min(rates) / 10, max(rates) * 4)
    lines.set_xlabel("M lines/s (log scale)")
    lines.set_title(f"command line, {figures['lines']:,} lines")

    made = f" at {figures['commit']}" if figures["commit"] else ""
    fig.suptitle(f"domainsuffix {figures['version']}{made}, {figures['date']}: "
                 f"{figures['machine']}", fontsize=10)
    fig.savefig(out, metadata={"Date": None} if out.suffix == ".svg" else None)
    plt.close(fig)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, required=True, help="the chart: a .svg or .png file")
    parser.add_argument("--json", type=Path, help="also write the figures here")
    parser.add_argument("--tiny", action="store_true", help="a smoke run on a tiny corpus")
    parser.add_argument("--without", action="append", default=[], choices=PEERS,
                        help="leave this peer out, as if it were not installed (repeatable)")
    args = parser.parse_args(argv)
    if args.out.suffix not in FORMATS:
        parser.error(f"--out must end in .svg or .png, not {args.out.name!r}")
    scale, without = Scale(args.tiny), set(args.without)
    figures: dict[str, Any] = {
        "version": importlib.metadata.version("domainsuffix"),
        "commit": commit(), "date": datetime.date.today().isoformat(), "machine": machine(),
        "lines": scale.lines,
    }
    figures["calls"] = time_calls(scale, without)
    figures["columns"] = time_columns(scale, without)
    figures["command_line"] = time_command_line(scale, without)

    print(f"{figures['date']}, {figures['machine']}")
    for name, row in figures["calls"].items():
        print(f"per call     {name:<18} {row['ns']:8.1f} ns  {row['x_lower']:6.2f}x str.lower")
    column = figures["columns"]
    for threads, rate in zip(column["threads"], column["domainsuffix"]):
        print(f"column       threads={threads:<10} {rate:8.2f} M names/s")
    if column["polars-tldextract"] is not None:
        print(f"column       polars-tldextract  {column['polars-tldextract']:8.2f} M names/s")
    for name, rate in figures["command_line"].items():
        print(f"command line {name:<18} {rate:8.2f} M lines/s")
    args.out.parent.mkdir(parents=True, exist_ok=True)
    draw(figures, args.out)
    print(f"chart: {args.out}")
    if args.json:
        args.json.write_text(json.dumps(figures, indent=1) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
