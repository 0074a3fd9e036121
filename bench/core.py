"""The shared core's own speed, natively, beside the Rust publicsuffix crate.

Writes the bench corpus, builds bench/core/core_bench (cmake, in build/bench) and the crate's
peer bench/core/rust_peer (Debian's cargo and rustc over Debian's crate registry, offline,
with and without the crate's hashbrown feature), then prints one table: ns per name (best
interleaved round of several passes, one thread) and instructions per name (perf's counter
where it works, else callgrind) for

    ours   prepare_domain; + match_suffix; + the cut of the registrable domain
    floor  a bare ASCII lowering loop over the same bytes
    crate  domain() with default features and with hashbrown; the crate lowers nothing

    python bench/core.py                      # everything, 1,000,000 names
    python bench/core.py --no-counts          # ns only
    python bench/core.py --cpu 3              # pinned with taskset
    python bench/core.py --rows               # ours alone, corpus row by corpus row
    python bench/core.py --rows --compare bench/rows_baseline.json

The machine may be shared: compare the ratios of one run and the instruction counts, not
absolute times from different runs. See docs/core-benchmark.md.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
LIST_PATH = REPO / "tools" / "table_gen" / "public_suffix_list.dat"
PEER_DIR = REPO / "bench" / "core" / "rust_peer"
DEBIAN_REGISTRY = Path("/usr/share/cargo/registry")

TARGET_NS = 50.0  # the column path's goal on one thread, from issue 14

OURS = ("lower", "prepare", "match", "cut")
PEER = ("domain", "lower_domain")


def run(command: list[str], **kwargs) -> str:
    result = subprocess.run(command, check=False, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        raise SystemExit(f"failed ({result.returncode}): {' '.join(map(str, command))}")
    return result.stdout


def parse_ns(output: str) -> dict[str, float]:
    best = {}
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0] == "ns":
            best[fields[1]] = float(fields[2])
    return best


def build_ours(build_dir: Path, extra_targets: tuple[str, ...] = ()) -> Path:
    """core_bench (and any other target of bench/core) built in build_dir; core_bench's path."""
    run(
        [
            "cmake",
            "-S",
            str(REPO),
            "-B",
            str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DDOMAINSUFFIX_BENCH=ON",
            "-DDOMAINSUFFIX_PYTHON=OFF",
        ]
    )
    run(
        [
            "cmake",
            "--build",
            str(build_dir),
            "--target",
            "core_bench",
            *extra_targets,
            "-j",
            str(os.cpu_count() or 2),
        ]
    )
    return build_dir / "bench" / "core" / "core_bench"


def rust_toolchain(args) -> tuple[str, dict[str, str], str]:
    """Debian's cargo and rustc when installed (the peer is Debian's package), else PATH's."""
    cargo = args.cargo or ("/usr/bin/cargo" if Path("/usr/bin/cargo").exists() else "cargo")
    env = dict(os.environ)
    rustc = args.rustc
    if rustc is None and cargo == "/usr/bin/cargo" and Path("/usr/bin/rustc").exists():
        rustc = "/usr/bin/rustc"
    if rustc:
        env["RUSTC"] = rustc
    versions = (
        run([cargo, "--version"]).strip() + ", " + run([rustc or "rustc", "--version"]).strip()
    )
    return cargo, env, versions


def build_peer(
    build_dir: Path, cargo: str, env: dict[str, str], hashbrown: bool
) -> tuple[Path | None, str]:
    name = "hashbrown" if hashbrown else "default"
    if not any(DEBIAN_REGISTRY.glob("publicsuffix-*")):
        return (
            None,
            f"no publicsuffix crate in {DEBIAN_REGISTRY} (apt-get install librust-publicsuffix-dev)",
        )
    if hashbrown and not any(DEBIAN_REGISTRY.glob("hashbrown-*")):
        return None, f"Debian ships no hashbrown crate in {DEBIAN_REGISTRY}"
    target = build_dir / "rust_peer" / name
    command = [cargo, "build", "--release", "--offline", "--target-dir", str(target)]
    if hashbrown:
        command += ["--features", "hashbrown"]
    result = subprocess.run(
        command, check=False, cwd=PEER_DIR, env=env, capture_output=True, text=True
    )
    if result.returncode != 0:
        return None, "cargo build failed: " + result.stderr.strip().splitlines()[-1]
    return target / "release" / "psl_peer", ""


def perf_counts_instructions() -> bool:
    """Whether `perf stat -e instructions` counts here (not in most VMs and containers)."""
    if shutil.which("perf") is None:
        return False
    result = subprocess.run(
        ["perf", "stat", "-x", ",", "-e", "instructions", "true"],
        check=False,
        capture_output=True,
        text=True,
    )
    return result.returncode == 0 and re.search(r"^\d+,", result.stderr, re.MULTILINE) is not None


def instruction_counter() -> str:
    """perf's counter where it works, else callgrind, else "none" (said on stderr)."""
    if perf_counts_instructions():
        return "perf stat -e instructions"
    if shutil.which("valgrind") is not None:
        return "valgrind callgrind"
    print("neither perf's instruction counter nor valgrind: no counts", file=sys.stderr)
    return "none"


def instructions(
    command: list[str], toggle: str, names: int, workdir: Path, use_perf: bool
) -> float:
    """Instructions per name of one stage: one pass and two passes over the same names, the
    difference over the names, so reading the files and building the names drop out."""
    totals = []
    for loops in (1, 2):
        out = Path(tempfile.mkstemp(prefix="count.", dir=workdir)[1])
        tail = [*command, "--names", str(names), "--loops", str(loops)]
        if use_perf:
            run(["perf", "stat", "-x", ",", "-e", "instructions", "-o", str(out), "--", *tail])
            match = re.search(r"^(\d+),[^,]*,instructions", out.read_text(), re.MULTILINE)
        else:
            # Only the toggled loops are counted; the difference removes the rest.
            run(
                [
                    "valgrind",
                    "--tool=callgrind",
                    f"--toggle-collect={toggle}",
                    f"--callgrind-out-file={out}",
                    *tail,
                ]
            )
            match = re.search(r"^totals:\s+(\d+)", out.read_text(), re.MULTILINE)
        out.unlink()
        if match is None:
            raise SystemExit(f"no instruction count from {' '.join(tail)}")
        totals.append(int(match.group(1)))
    return (totals[1] - totals[0]) / names


def agreement(ours: str, peer: str, names: list[str]) -> str:
    """How often the crate's domain() gives our privatesuffix answer, and why not elsewhere."""
    same = 0
    why: dict[str, int] = {}
    for name, a, b in zip(names, ours.split("\n"), peer.split("\n")):
        if a == b:
            same += 1
            continue
        if name != name.lower():
            reason = "mixed case (the crate lowers nothing)"
        elif name.endswith("."):
            reason = "trailing dot (the crate keeps it)"
        elif name == "" or name.startswith(".") or ".." in name:
            reason = "empty label (the crate answers)"
        else:
            reason = "other, e.g. the parent of a wildcard rule"
        why[reason] = why.get(reason, 0) + 1
    parts = ", ".join(
        f"{count} {reason}" for reason, count in sorted(why.items(), key=lambda x: -x[1])
    )
    return f"crate's domain() == our answer on {same} of {len(names)} corpus names; differ: {parts}"


ROW_STAGES = (("prepare", "prepare"), ("match", "prepare+match"),
              ("cut", "prepare+match+cut"), ("lower", "floor: ASCII lowering"))


def rows_main(args, build_dir: Path) -> int:
    """Ours alone on each corpus row: instructions and ns per name of every stage."""
    sys.path.insert(0, str(REPO / "bench"))
    from row_figures import compare, corpus_rows, row_header, save, source_commit

    rows = corpus_rows()
    files = {}
    (build_dir / "rows").mkdir(exist_ok=True)
    for row, names in rows.items():
        files[row] = build_dir / "rows" / f"{row}.txt"
        files[row].write_text("".join(n + "\n" for n in names), encoding="utf-8")
    print("building core_bench ...", file=sys.stderr)
    ours = build_ours(build_dir)
    pin = (
        ["taskset", "-c", str(args.cpu)] if args.cpu is not None and shutil.which("taskset") else []
    )

    ns: dict[tuple[str, str], float] = {}
    timing = ["--names", str(args.row_names), "--rounds", str(args.rounds)]
    for p in range(args.passes):
        print(f"timing, pass {p + 1} of {args.passes} ...", file=sys.stderr)
        for row, path in files.items():
            for stage, value in parse_ns(run(pin + [str(ours), str(path)] + timing)).items():
                ns[(row, stage)] = min(ns.get((row, stage), value), value)

    instr: dict[tuple[str, str], float] = {}
    counter = "none" if args.no_counts else instruction_counter()
    if counter != "none":
        print(f"counting instructions ({counter}) ...", file=sys.stderr)
        with (
            tempfile.TemporaryDirectory() as tmp,
            concurrent.futures.ThreadPoolExecutor(
                max_workers=max(1, (os.cpu_count() or 2) // 2)
            ) as pool,
        ):
            futures = {
                (row, stage): pool.submit(
                    instructions, [str(ours), str(path), "--stage", stage], "bench_loop_*",
                    args.count_repeats * len(rows[row]), Path(tmp),
                    counter.startswith("perf"),
                )
                for row, path in files.items()
                for stage, _ in ROW_STAGES
            }
            instr = {k: f.result() for k, f in futures.items()}

    figures = {
        "source": source_commit(),
        "unit": "instructions per name; each stage includes the ones before it",
        "counter": counter,
        "rows": {
            row: {
                **row_header(names),
                "figures": {label: round(instr[(row, s)], 1)
                            for s, label in ROW_STAGES if (row, s) in instr},
                "ns": {label: ns[(row, s)] for s, label in ROW_STAGES if (row, s) in ns},
            }
            for row, names in rows.items()
        },
    }
    print()
    print(
        f"core benchmark by row: {args.row_names:,} names a timed loop, each row repeated; "
        f"best of {args.rounds} interleaved rounds x {args.passes} passes; instructions: "
        f"{counter}, two passes less one over the row repeated {args.count_repeats} times"
    )
    print(
        f"CPU {cpu_model()}, load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs"
        + (f", pinned to CPU {args.cpu}" if pin else "")
        + f"; source {figures['source']}; each stage includes the ones before it"
    )
    print()
    heads = ("prepare", "+match", "+cut", "floor")
    width = max(len(row) for row in rows)
    print(f"{'':{width}}                {'instructions/name':^32}    {'ns/name':^32}")
    print(f"{'row':{width}}  names  bytes  " + "".join(f"{h:>8}" for h in heads) + "    "
          + "".join(f"{h:>8}" for h in heads))
    for row, names in rows.items():
        mean = sum(len(n.encode("utf-8")) for n in names) / len(names)
        counts = "".join(
            f"{instr[(row, s)]:8.0f}" if (row, s) in instr else f"{'-':>8}" for s, _ in ROW_STAGES
        )
        times = "".join(f"{ns[(row, s)]:8.1f}" for s, _ in ROW_STAGES)
        print(f"{row:{width}}  {len(names):>5}  {mean:5.0f}  {counts}    {times}")
    if args.json:
        save(args.json, "core", figures)
    if args.compare and instr:
        return 1 if compare(args.compare, "core", figures) else 0
    return 0


def cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--names", type=int, default=1_000_000, help="names per timed loop")
    parser.add_argument("--rounds", type=int, default=9, help="interleaved rounds per pass")
    parser.add_argument(
        "--passes", type=int, default=3, help="passes over the three binaries, alternated"
    )
    parser.add_argument(
        "--count-repeats",
        type=int,
        default=10,
        help="instructions are counted over the corpus repeated this many times",
    )
    parser.add_argument("--no-counts", action="store_true", help="no instruction counts")
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--cpu", type=int, help="pin the timed runs to this CPU (taskset)")
    parser.add_argument(
        "--cargo", help="cargo to build the peer with (default: Debian's /usr/bin/cargo)"
    )
    parser.add_argument(
        "--rustc", help="rustc for that cargo (default: Debian's /usr/bin/rustc with it)"
    )
    parser.add_argument("--build-dir", type=Path, default=REPO / "build" / "bench")
    parser.add_argument(
        "--rows", action="store_true", help="ours alone, each corpus row (bench/corpus.py --rows)"
    )
    parser.add_argument(
        "--row-names", type=int, default=200_000, help="names per timed loop with --rows"
    )
    parser.add_argument("--json", type=Path, help="with --rows: keep the figures in this file")
    parser.add_argument(
        "--compare", type=Path, metavar="FILE", help="with --rows: before and after, from --json"
    )
    args = parser.parse_args(argv)

    build_dir = args.build_dir.resolve()
    build_dir.mkdir(parents=True, exist_ok=True)
    if args.rows:
        return rows_main(args, build_dir)
    corpus = build_dir / "corpus.txt"
    summary = run([sys.executable, str(REPO / "bench" / "corpus.py"), "--write", str(corpus)])
    digest = re.search(r"^corpus .*sha256 (\w+)", summary, re.MULTILINE)
    corpus_bytes = corpus.read_bytes()
    corpus_names = corpus_bytes.decode("utf-8").split("\n")[:-1]

    print("building core_bench ...", file=sys.stderr)
    ours = build_ours(build_dir)
    peers: dict[str, Path] = {}
    missing: dict[str, str] = {}
    toolchain = "not built"
    if not args.no_peer:
        print("building the crate's peer ...", file=sys.stderr)
        cargo, env, toolchain = rust_toolchain(args)
        for variant in ("default", "hashbrown"):
            path, why = build_peer(build_dir, cargo, env, variant == "hashbrown")
            if path:
                peers[variant] = path
            else:
                missing[variant] = why

    pin = (
        ["taskset", "-c", str(args.cpu)] if args.cpu is not None and shutil.which("taskset") else []
    )
    ours_cmd = [str(ours), str(corpus)]
    peer_cmds = {v: [str(p), str(LIST_PATH), str(corpus)] for v, p in peers.items()}

    # Best per figure over passes; within a pass each binary interleaves its own stages.
    best: dict[tuple[str, str], float] = {}
    timing = ["--names", str(args.names), "--rounds", str(args.rounds)]
    cpu_path = "?"
    for p in range(args.passes):
        print(f"timing, pass {p + 1} of {args.passes} ...", file=sys.stderr)
        runs = [("ours", ours_cmd)] + [(f"crate {v}", c) for v, c in peer_cmds.items()]
        for who, command in runs:
            output = run(pin + command + timing)
            found = re.search(r"^cpu_path (\S+)$", output, re.MULTILINE)
            cpu_path = found.group(1) if found and who == "ours" else cpu_path
            for stage, ns in parse_ns(output).items():
                key = (who, stage)
                best[key] = min(best.get(key, ns), ns)

    instr: dict[tuple[str, str], float] = {}
    counter = "none" if args.no_counts else instruction_counter()
    if counter != "none":
        print(f"counting instructions ({counter}) ...", file=sys.stderr)
        small = args.count_repeats * len(corpus_names)
        jobs = {("ours", s): (ours_cmd + ["--stage", s], "bench_loop_*") for s in OURS}
        for v, c in peer_cmds.items():
            jobs.update({(f"crate {v}", s): (c + ["--stage", s], "peer_loop_*") for s in PEER})
        with (
            tempfile.TemporaryDirectory() as tmp,
            concurrent.futures.ThreadPoolExecutor(
                max_workers=max(1, min(len(jobs), (os.cpu_count() or 2) // 2))
            ) as pool,
        ):
            futures = {
                k: pool.submit(instructions, c, t, small, Path(tmp), counter.startswith("perf"))
                for k, (c, t) in jobs.items()
            }
            instr = {k: f.result() for k, f in futures.items()}

    agree = ""
    if "default" in peer_cmds:
        # The crate may answer with part of a name that is not UTF-8 text; compare bytes as text.
        theirs = subprocess.run(
            peer_cmds["default"] + ["--answers"], check=True, capture_output=True
        ).stdout
        agree = agreement(
            run(ours_cmd + ["--answers"]), theirs.decode("utf-8", "replace"), corpus_names
        )

    rows = [
        ("ours  prepare_domain", ("ours", "prepare")),
        ("ours  prepare + match_suffix", ("ours", "match")),
        ("ours  prepare + match + cut (registrable domain)", ("ours", "cut")),
        ("floor: bare ASCII lowering loop", ("ours", "lower")),
    ]
    for v in ("default", "hashbrown"):
        rows.append((f"crate domain(), {v} features, no lowering", (f"crate {v}", "domain")))
        rows.append((f"crate ASCII lowering + domain(), {v}", (f"crate {v}", "lower_domain")))
    reference = best.get(("ours", "cut"))

    print()
    print(
        f"core benchmark: {args.names:,} names, the corpus of {len(corpus_names)} names "
        f"(sha256 {digest.group(1)[:16] if digest else '?'}) repeated; one thread"
    )
    print(
        f"best of {args.rounds} interleaved rounds x {args.passes} passes; "
        f"instructions: {counter}, two passes less one over the corpus "
        f"repeated {args.count_repeats} times, per name"
    )
    print(
        f"CPU {cpu_model()}, load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs"
        + (f", pinned to CPU {args.cpu}" if pin else "")
    )
    print(f"ours: g++ Release (LTO), CPU path {cpu_path}; crate: {toolchain}")
    print()
    width = max(len(label) for label, _ in rows) + 2
    print(f"{'':{width}}{'ns/name':>9}{'instr/name':>12}{'ns vs ours':>12}")
    for label, key in rows:
        if key[0].startswith("crate"):
            variant = key[0].split()[1]
            if variant in missing:
                if key[1] == "domain":
                    print(f"{label:{width}}  not measured: {missing[variant]}")
                continue
            if args.no_peer:
                continue
        ns = best.get(key)
        i = instr.get(key)
        ratio = f"{ns / reference:.2f}x" if ns and reference else ""
        ns_text = f"{ns:9.1f}" if ns is not None else f"{'-':>9}"
        i_text = f"{i:12.0f}" if i is not None else f"{'':12}"
        print(f"{label:{width}}{ns_text}{i_text}{ratio:>12}")
    print(f"{'target: column path, one thread':{width}}{'<= ' + format(TARGET_NS, '.0f'):>9}")
    if reference:
        print(
            f"\nours (+cut) is {reference / TARGET_NS:.2f}x the target's time; "
            f"the floor is {best[('ours', 'lower')] / reference:.2f} of ours"
        )
    if agree:
        print(agree)
    return 0


if __name__ == "__main__":
    sys.exit(main())
