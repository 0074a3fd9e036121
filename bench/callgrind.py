"""Instructions per call under valgrind's callgrind: deterministic figures to compare commits.

For every (call, domain) pair a script makes the call N times, and the same script makes it
0 times; the difference of the two instruction totals divided by N is the cost of one loop
iteration with that call. The bare loop's figure is printed too, so the call alone is the
difference.

    python bench/callgrind.py                       # the table of instruction counts
    python bench/callgrind.py --profile privatesuffix   # where that call's instructions go
"""

from __future__ import annotations

import argparse
import concurrent.futures
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from cases import CASES, LOOP, LOWER, Case  # noqa: E402

# A few fixed domains, each taking a different road through the lookup.
DOMAINS = (
    "example.com",
    "www.example.co.uk",
    "WWW.Example.CO.UK.",
    "пример.рф",
    "a.b.c.example.test",
)
QUICK_DOMAINS = DOMAINS[:2]
CALLS = 2000

# The loop runs in a function so that f and d are fast locals, and over itertools.repeat so
# that it creates no int per iteration.
SCRIPT = """\
import sys
from itertools import repeat
import domainsuffix


def run(n, f, d):
    for _ in repeat(None, n):
        {call}


run(int(sys.argv[1]), {function}, {domain!r})
"""


def available() -> str | None:
    """None when callgrind can run here, else why not."""
    if shutil.which("valgrind") is None:
        return "valgrind not found (apt-get install valgrind)"
    if package_root() is None:
        return "domainsuffix is not importable"
    return None


def _function_expr(case: Case) -> str:
    if case is LOWER:
        return "str.lower"
    if case is LOOP:
        return "None"
    return f"domainsuffix.{case.function}"


def package_root() -> str | None:
    """The directory that holds the importable domainsuffix package."""
    spec = importlib.util.find_spec("domainsuffix")
    if spec is None or not spec.submodule_search_locations:
        return None
    return str(Path(next(iter(spec.submodule_search_locations))).parent)


def _command(script: Path, out: Path, calls: int) -> list[str]:
    # -S: site's start-up costs several times the rest of the run under valgrind; the
    # package is found through PYTHONPATH instead.
    command = [
        "valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out}",
        sys.executable, "-S", str(script), str(calls),
    ]
    # A fixed address layout and hash seed keep the counts repeatable.
    if shutil.which("setarch"):
        command = ["setarch", os.uname().machine, "-R", *command]
    return command


def _environment() -> dict[str, str]:
    env = dict(os.environ)
    env["PYTHONHASHSEED"] = "0"
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    root = package_root()
    if root:
        env["PYTHONPATH"] = root
    return env


def total_instructions(path: Path) -> int:
    for line in path.read_text().splitlines():
        match = re.match(r"(?:summary|totals):\s+(\d+)", line)
        if match:
            return int(match.group(1))
    raise RuntimeError(f"{path}: no instruction total")


def _run(script: Path, out: Path, calls: int) -> int:
    result = subprocess.run(
        _command(script, out, calls), env=_environment(), capture_output=True, text=True
    )
    if result.returncode != 0:
        raise RuntimeError(f"callgrind failed on {script.name}: {result.stderr.strip()[-500:]}")
    return total_instructions(out)


def measure(
    cases: list[Case], domains: tuple[str, ...], calls: int = CALLS, jobs: int = 8
) -> dict[tuple[str, str], float]:
    """{(case.call with function, domain): instructions per loop iteration}."""
    with tempfile.TemporaryDirectory(prefix="ds-callgrind-") as tmp:
        work = Path(tmp)
        jobs_list = []
        for i, case in enumerate(cases):
            for j, domain in enumerate(domains):
                script = work / f"case{i}_{j}.py"
                script.write_text(
                    SCRIPT.format(function=_function_expr(case), domain=domain, call=case.call),
                    encoding="utf-8",
                )
                jobs_list.append((key(case, domain), script))
        results: dict[tuple[str, str], float] = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {}
            for k, script in jobs_list:
                many = pool.submit(_run, script, script.with_suffix(".many"), calls)
                none = pool.submit(_run, script, script.with_suffix(".none"), 0)
                futures[k] = (many, none)
            for k, (many, none) in futures.items():
                results[k] = (many.result() - none.result()) / calls
        return results


def key(case: Case, domain: str) -> tuple[str, str]:
    return (case.label, domain)


def print_table(results, cases: list[Case], domains: tuple[str, ...], out=sys.stdout) -> None:
    width = max(len(c.label) for c in cases)
    columns = [repr(d) for d in domains]
    col = max(10, *(len(c) for c in columns))
    print(f"  {'call':<{width}}  " + "  ".join(f"{c:>{col}}" for c in columns), file=out)
    for case in cases:
        cells = "  ".join(f"{results[key(case, d)]:>{col},.0f}" for d in domains)
        print(f"  {case.label:<{width}}  {cells}", file=out)


def profile(function: str, passes: int, call: str, top: int) -> int:
    """callgrind_annotate of `passes` loops over the corpus calling one function."""
    from corpus import build_corpus

    if shutil.which("callgrind_annotate") is None:
        print("callgrind_annotate not found", file=sys.stderr)
        return 1
    domains, _, _ = build_corpus()
    with tempfile.TemporaryDirectory(prefix="ds-profile-") as tmp:
        work = Path(tmp)
        corpus_file = work / "corpus.txt"
        corpus_file.write_text("".join(d + "\n" for d in domains), encoding="utf-8")
        script = work / "profile.py"
        script.write_text(
            "import sys\nimport domainsuffix\n"
            f"f = domainsuffix.{function}\n"
            f"corpus = open({str(corpus_file)!r}, encoding='utf-8').read().splitlines()\n"
            "for _ in range(int(sys.argv[1])):\n"
            f"    for d in corpus:\n        {call}\n",
            encoding="utf-8",
        )
        out = work / "profile.out"
        many = _run(script, out, passes)
        none = _run(script, work / "none.out", 0)
        per_call = (many - none) / (passes * len(domains))
        print(f"{function}: {per_call:,.0f} instructions per loop iteration over the corpus "
              f"({passes} passes of {len(domains)} domains)")
        for inclusive in ("no", "yes"):
            title = "inclusive" if inclusive == "yes" else "exclusive"
            print(f"\n---- {title}, top {top} ----")
            annotated = subprocess.run(
                ["callgrind_annotate", f"--inclusive={inclusive}", str(out)],
                capture_output=True, text=True, check=True,
            ).stdout.splitlines()
            start = next((i for i, line in enumerate(annotated) if "file:function" in line), 0)
            for line in annotated[start : start + top + 2]:
                print(line)
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="two domains, positional calls")
    parser.add_argument("--calls", type=int, default=CALLS)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--profile", metavar="FUNCTION", help="annotate one function's calls")
    parser.add_argument("--call", default="f(d)", help="call expression for --profile")
    parser.add_argument("--passes", type=int, default=20, help="corpus passes for --profile")
    parser.add_argument("--top", type=int, default=30)
    args = parser.parse_args(argv)
    missing = available()
    if missing:
        print(f"skipped: {missing}")
        return 0
    if args.profile:
        return profile(args.profile, args.passes, args.call, args.top)
    cases = [LOOP, LOWER, *(c for c in CASES if not (args.quick and c.positional))]
    domains = QUICK_DOMAINS if args.quick else DOMAINS
    results = measure(cases, domains, args.calls, args.jobs)
    print(f"instructions per loop iteration ({args.calls} calls minus 0 calls, callgrind)")
    print_table(results, cases, domains)
    return 0


if __name__ == "__main__":
    sys.exit(main())
