"""Which variation among names costs the core time: core_bench over made-up corpora that differ
from one name repeated in one way each, beside the bench corpus.

Each corpus holds 4,000 names. A row varies one thing from the row above it or from "one shape"
(a random seven-letter label under com), so the difference of two rows is what that variation
costs; the labels under the suffixes are random, so every name but the first row's is new to
the walk's caches and to its branch history in the same way.

    python bench/shapes.py                  # best of 9 passes, each row timed in every pass
    python bench/shapes.py --cpu 3 --passes 15

Times are ns per name, the best of the interleaved rounds of all passes; quote differences and
ratios within one run. Nothing is asserted. See docs/core-benchmark.md.
"""

from __future__ import annotations

import argparse
import random
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402  (bench/corpus.py)
from core import REPO, build_ours, parse_ns, run  # noqa: E402  (bench/core.py)

SIZE = 4000
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def shapes(seed: int) -> dict[str, tuple[str, list[str]]]:
    """Each row's name, what it varies and its names."""
    rng = random.Random(seed)

    def label(size: int = 7) -> str:
        return "".join(rng.choice(LETTERS) for _ in range(size))

    def names(make) -> list[str]:
        return [make() for _ in range(SIZE)]

    return {
        "one name": ("example.com, repeated", ["example.com"] * SIZE),
        "one shape": ("a random label under com", names(lambda: label() + ".com")),
        "lengths": ("the label 3 to 40 bytes", names(lambda: label(rng.randint(3, 40)) + ".com")),
        "label count": (
            "www. before half of them",
            names(lambda: ("www." if rng.random() < 0.5 else "") + label() + ".com"),
        ),
        "top label": (
            "under one of 8 top-level labels",
            names(lambda: label() + "." + rng.choice(
                ("com", "net", "org", "xyz", "top", "biz", "app", "dev"))),
        ),
        "depth": (
            "under com or co.uk: the walk ends after 2 or 3 labels",
            names(lambda: label() + rng.choice((".com", ".co.uk"))),
        ),
        "depths": (
            "under com, co.uk, blogspot.com or s3.amazonaws.com",
            names(lambda: label() + rng.choice(
                (".com", ".co.uk", ".blogspot.com", ".s3.amazonaws.com"))),
        ),
        "long label": (
            "under com or herokuapp.com: a label of 9 bytes matched",
            names(lambda: label() + rng.choice((".com", ".herokuapp.com"))),
        ),
        "bench corpus": ("bench/corpus.py", corpus.build_corpus()[0]),
    }


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--passes", type=int, default=9)
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds a pass")
    parser.add_argument("--names", type=int, default=200_000, help="names a timed loop")
    parser.add_argument("--cpu", type=int, help="pin the timed runs to this CPU (taskset)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build" / "bench")
    args = parser.parse_args(argv)

    rows = shapes(args.seed)
    print("building core_bench ...", file=sys.stderr)
    bench = build_ours(args.build_dir)
    pinned = args.cpu is not None and shutil.which("taskset")
    pin = ["taskset", "-c", str(args.cpu)] if pinned else []
    best: dict[str, dict[str, float]] = {row: {} for row in rows}
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for row, (_, names) in rows.items():
            files[row] = Path(tmp) / f"{row.replace(' ', '_')}.txt"
            files[row].write_text("".join(n + "\n" for n in names), encoding="utf-8")
        for p in range(args.passes):
            print(f"timing, pass {p + 1} of {args.passes} ...", file=sys.stderr)
            for row, path in files.items():
                output = run(pin + [str(bench), str(path), "--names", str(args.names),
                                    "--rounds", str(args.rounds)])
                for stage, ns in parse_ns(output).items():
                    best[row][stage] = min(best[row].get(stage, ns), ns)

    print(f"ns per name, best of {args.rounds} rounds x {args.passes} passes"
          + (f", pinned to CPU {args.cpu}" if pin else "")
          + "; each stage includes the ones before it; the last column against one shape")
    width = max(len(row) for row in rows)
    print(f"{'row':{width}}  {'prepare':>8}{'+match':>8}{'+cut':>8}{'+match':>9}  varies")
    base = best["one shape"]["match"]
    for row, (varies, _) in rows.items():
        figures = best[row]
        print(f"{row:{width}}  {figures['prepare']:8.1f}{figures['match']:8.1f}"
              f"{figures['cut']:8.1f}{figures['match'] - base:+9.1f}  {varies}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
