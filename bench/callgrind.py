"""Instructions per call under valgrind's callgrind: deterministic figures to compare commits.

For every (call, domain) pair a script makes the call N times, and the same script makes it
0 times; the difference of the two instruction totals divided by N is the cost of one loop
iteration with that call. The bare loop's figure is printed too, so the call alone is the
difference.

    python bench/callgrind.py                       # the table of instruction counts
    python bench/callgrind.py --profile privatesuffix   # where that call's instructions go
    python bench/callgrind.py --batch               # per item: batch calls, comprehensions
    python bench/callgrind.py --rows                # per call, corpus row by corpus row
    python bench/callgrind.py --rows --compare bench/rows_baseline.json
"""

from __future__ import annotations

import argparse
import concurrent.futures
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import sharedobject  # noqa: E402
from cases import BATCH_CASES, CASES, LOOP, LOWER, BatchCase, Case  # noqa: E402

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


# The batch row's counts: whole passes over the benchmark's corpus, which the script reads
# from a JSON file so that every domain arrives exactly as built.
BATCH_PASSES = 3
BATCH_SCRIPT = """\
import json
import sys
import domainsuffix


def run(passes, f, domains):
    for _ in range(passes):
        {expression}


with open({corpus!r}, encoding="utf-8") as text:
    domains = json.load(text)
run(int(sys.argv[1]), domainsuffix.{function}, domains)
"""


# The rows' counts: each function's positional call over one corpus row, whole passes as in
# the batch counts. One pass is subtracted from 1 + passes, so the first calls' warm-up (the
# interpreter specialising the loop, the first answers' allocations) drops out too.
ROW_PASSES = 3
ROW_CASES = (LOWER, *(c for c in CASES if not c.positional and c.call != "f(d, 0)"))
ROW_SCRIPT = """\
import json
import sys
import domainsuffix


def run(passes, f, domains):
    for _ in range(passes):
        for d in domains:
            {call}


with open({corpus!r}, encoding="utf-8") as text:
    domains = json.load(text)[{row!r}]
run(int(sys.argv[1]), {function}, domains)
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


def cpu_path_under_valgrind() -> str:
    """The path the lookups take under valgrind, whose CPU may offer less than the machine's."""
    command = _command(Path("-c"), Path(os.devnull), 0)
    script = "import domainsuffix._extras as e; print(e._cpu_path())"
    command[command.index("-c") :] = ["-c", script]
    done = subprocess.run(command, env=_environment(), capture_output=True, text=True)
    return done.stdout.strip() or "?"


def package_root() -> str | None:
    """The directory that holds the importable domainsuffix package."""
    found = importlib.util.find_spec("domainsuffix")
    if found is None or not found.submodule_search_locations:
        return None
    return str(Path(next(iter(found.submodule_search_locations))).parent)


def _command(script: Path, out: Path, calls: int, extra: tuple[str, ...] = ()) -> list[str]:
    # -S: site's start-up costs several times the rest of the run under valgrind; the
    # package is found through PYTHONPATH instead.
    command = [
        "valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out}", *extra,
        sys.executable, "-S", str(script), str(calls),
    ]
    # A fixed address layout and hash seed keep the counts repeatable.
    if shutil.which("setarch"):
        command = ["setarch", os.uname().machine, "-R", *command]
    return command


def _environment(root: str | None = None) -> dict[str, str]:
    env = dict(os.environ)
    env["PYTHONHASHSEED"] = "0"
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    root = root or package_root()
    if root:
        env["PYTHONPATH"] = root
    return env


def total_instructions(path: Path) -> int:
    for line in path.read_text().splitlines():
        match = re.match(r"(?:summary|totals):\s+(\d+)", line)
        if match:
            return int(match.group(1))
    raise RuntimeError(f"{path}: no instruction total")


def _run(
    script: Path, out: Path, calls: int, root: str | None = None, extra: tuple[str, ...] = ()
) -> int:
    result = subprocess.run(
        _command(script, out, calls, extra), env=_environment(root), capture_output=True,
        text=True,
    )
    if result.returncode != 0:
        raise RuntimeError(f"callgrind failed on {script.name}: {result.stderr.strip()[-500:]}")
    return total_instructions(out)


def _outputs(work: Path) -> Path:
    """Where the runs' outputs go: not beside the scripts, whose directory is sys.path[0] and
    is listed again by the imports whenever it changes, as other runs' outputs would change
    it mid-import."""
    outputs = work / "out"
    outputs.mkdir()
    return outputs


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
        outputs = _outputs(work)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {}
            for k, script in jobs_list:
                many = pool.submit(_run, script, outputs / f"{script.stem}.many", calls)
                none = pool.submit(_run, script, outputs / f"{script.stem}.none", 0)
                futures[k] = (many, none)
            for k, (many, none) in futures.items():
                results[k] = (many.result() - none.result()) / calls
        return results


def measure_batches(
    cases: tuple[BatchCase, ...], passes: int = BATCH_PASSES, jobs: int = 8
) -> dict[tuple[str, str], float]:
    """{(case.label, "batch" or "comprehension"): instructions per item over the corpus}."""
    from corpus import build_corpus

    domains, _, _ = build_corpus()
    with tempfile.TemporaryDirectory(prefix="ds-callgrind-batch-") as tmp:
        work = Path(tmp)
        corpus_file = work / "corpus.json"
        corpus_file.write_text(json.dumps(domains), encoding="utf-8")
        jobs_list = []
        for i, case in enumerate(cases):
            for form, function, expression in (
                ("batch", case.batch_function, case.batch),
                ("comprehension", case.function, case.comprehension),
            ):
                script = work / f"batch{i}_{form}.py"
                script.write_text(
                    BATCH_SCRIPT.format(expression=expression, corpus=str(corpus_file),
                                        function=function),
                    encoding="utf-8",
                )
                jobs_list.append(((case.label, form), script))
        results: dict[tuple[str, str], float] = {}
        outputs = _outputs(work)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {
                k: (pool.submit(_run, script, outputs / f"{script.stem}.many", passes),
                    pool.submit(_run, script, outputs / f"{script.stem}.none", 0))
                for k, script in jobs_list
            }
            for k, (many, none) in futures.items():
                results[k] = (many.result() - none.result()) / (passes * len(domains))
        return results


def measure_rows(
    rows: dict[str, list[str]], passes: int = ROW_PASSES, jobs: int = 4
) -> dict[tuple[str, str], float]:
    """{(row, case.label): instructions per loop iteration over the row's names}."""
    with tempfile.TemporaryDirectory(prefix="ds-callgrind-rows-") as tmp:
        work = Path(tmp)
        corpus_file = work / "rows.json"
        corpus_file.write_text(json.dumps(rows), encoding="utf-8")
        outputs = _outputs(work)
        jobs_list = []
        for i, row in enumerate(rows):
            for j, case in enumerate(ROW_CASES):
                script = work / f"row{i}_{j}.py"
                script.write_text(
                    ROW_SCRIPT.format(call=case.call, corpus=str(corpus_file), row=row,
                                      function=_function_expr(case)),
                    encoding="utf-8",
                )
                jobs_list.append(((row, case.label), script))
        results: dict[tuple[str, str], float] = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {
                k: (pool.submit(_run, script, outputs / f"{script.stem}.many", 1 + passes),
                    pool.submit(_run, script, outputs / f"{script.stem}.one", 1))
                for k, script in jobs_list
            }
            for (row, label), (many, one) in futures.items():
                results[(row, label)] = (many.result() - one.result()) / (passes * len(rows[row]))
        return results


def rows_figures(results, rows: dict[str, list[str]], passes: int) -> dict:
    from row_figures import row_header, source_commit

    return {
        "source": source_commit(),
        "python": sys.version.split()[0],
        "passes": passes,
        "unit": "instructions per loop iteration",
        "rows": {
            row: {**row_header(domains),
                  "figures": {c.label: round(results[(row, c.label)], 1) for c in ROW_CASES}}
            for row, domains in rows.items()
        },
    }


def print_rows_table(figures: dict, out=sys.stdout) -> None:
    labels = [c.label for c in ROW_CASES]
    heads = [label.replace("(d)", "").replace("(d, 1)", "(,1)") for label in labels]
    width = max(len(row) for row in figures["rows"])
    print(f"  {'row':<{width}}  {'names':>5}  {heads[0]:>9}"
          + "".join(f"  {h:>19}" for h in heads[1:]), file=out)
    for row, entry in figures["rows"].items():
        values = entry["figures"]
        lower = values[labels[0]]
        cells = "".join(f"  {values[label]:>12,.0f} {values[label] / lower:>5.2f}x"
                        for label in labels[1:])
        print(f"  {row:<{width}}  {entry['names']:>5}  {lower:>9,.0f}{cells}", file=out)


def print_batch_table(results, cases: tuple[BatchCase, ...], out=sys.stdout) -> None:
    width = max(len(c.label) for c in cases)
    print(f"  {'call':<{width}}  {'batch':>9}  {'comprehension':>13}  {'fewer':>7}", file=out)
    for case in cases:
        batch = results[(case.label, "batch")]
        comprehension = results[(case.label, "comprehension")]
        print(f"  {case.label:<{width}}  {batch:>9,.0f}  {comprehension:>13,.0f}"
              f"  {comprehension / batch:>6.2f}x", file=out)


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


def profile(
    function: str, passes: int, call: str, top: int, views: tuple[str, ...] = ("no", "yes")
) -> int:
    """Where one function's instructions go: callgrind_annotate of `passes` loops over the
    corpus less that of 0 passes, function by function, in instructions per call."""
    from corpus import build_corpus

    if shutil.which("callgrind_annotate") is None:
        print("callgrind_annotate not found", file=sys.stderr)
        return 1
    domains, _, _ = build_corpus()
    calls = passes * len(domains)
    with tempfile.TemporaryDirectory(prefix="ds-profile-") as tmp:
        work = Path(tmp)
        root = _with_symbols(work)
        corpus_file = work / "corpus.txt"
        corpus_file.write_text("".join(d + "\n" for d in domains), encoding="utf-8")
        script = work / "profile.py"
        script.write_text(
            "import sys\nimport domainsuffix\n\n\n"
            "def run(passes, f, corpus):\n"
            "    for _ in range(passes):\n"
            f"        for d in corpus:\n            {call}\n\n\n"
            f"with open({str(corpus_file)!r}, 'rb') as text:\n"
            "    corpus = text.read().decode().splitlines()\n"
            f"run(int(sys.argv[1]), domainsuffix.{function}, corpus)\n",
            encoding="utf-8",
        )
        many_out, none_out = work / "many.out", work / "none.out"
        many = _run(script, many_out, passes, root)
        none = _run(script, none_out, 0, root)
        per_call = (many - none) / calls
        print(f"  {call.replace('f(', function + '(', 1)} over the corpus, {passes} passes of"
              f" {len(domains)} domains: {per_call:,.0f} instructions per loop iteration")
        for inclusive in views:
            rows = _difference(_annotate(many_out, inclusive), _annotate(none_out, inclusive))
            print(f"  {'inclusive' if inclusive == 'yes' else 'exclusive (self)'},"
                  " instructions per loop iteration, and share")
            shown = 0
            for count, (name, obj) in rows:
                if inclusive == "yes" and count >= 0.995 * (many - none):
                    continue  # main and its callers: the whole run
                print(f"  {count / calls:>9,.1f}  {count / (many - none):>6.1%}  {name}  [{obj}]")
                shown += 1
                if shown == top:
                    break
            print()
    return 0


def _annotate(out: Path, inclusive: str) -> dict[tuple[str, str], int]:
    text = subprocess.run(
        ["callgrind_annotate", f"--inclusive={inclusive}", "--threshold=100", str(out)],
        capture_output=True, text=True, check=True,
    ).stdout
    counts: dict[tuple[str, str], int] = {}
    for count, name, obj in _annotated_rows(text):
        counts[(name, obj)] = counts.get((name, obj), 0) + count
    return counts


def _difference(many: dict, none: dict) -> list[tuple[int, tuple[str, str]]]:
    rows = [(count - none.get(k, 0), k) for k, count in many.items()]
    return sorted((row for row in rows if row[0] > 0), reverse=True)


def _annotated_rows(text: str) -> list[tuple[int, str, str]]:
    rows = []
    for line in text.splitlines():
        match = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*?):(.*?)(?: \[(.*)\])?$", line)
        if match and match.group(2) != "file":
            count = int(match.group(1).replace(",", ""))
            rows.append((count, _short(match.group(3)), Path(match.group(4) or "?").name))
    return rows


def _short(name: str) -> str:
    for long, short in (
        ("std::basic_string_view<char, std::char_traits<char> >", "std::string_view"),
        ("domainsuffix::", ""),
        ("(anonymous namespace)::", ""),
    ):
        name = name.replace(long, short)
    return name if len(name) <= 110 else name[:107] + "..."


def _with_symbols(work: Path) -> str | None:
    """A copy of the installed package whose shared object is its unstripped twin from the
    build tree, so that the profile names functions; None when there is no twin."""
    import domainsuffix._lookup as lookup

    installed = Path(lookup.__file__)
    if sharedobject.constant_arrays(installed):
        return None
    twin = sharedobject.unstripped_twin(installed)
    if twin is None:
        print(f"  note: {installed.name} is stripped and no build tree holds its twin;"
              " the profile shows addresses only")
        return None
    package = work / "pkg" / "domainsuffix"
    shutil.copytree(installed.parent, package, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(twin, package / installed.name)
    print(f"  symbols from {twin}")
    return str(package.parent)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="two domains, positional calls")
    parser.add_argument("--calls", type=int, default=CALLS)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--profile", metavar="FUNCTION", help="annotate one function's calls")
    parser.add_argument("--call", default="f(d)", help="call expression for --profile")
    parser.add_argument("--passes", type=int,
                        help=f"corpus passes for --profile (20), --batch ({BATCH_PASSES})"
                        f" or --rows ({ROW_PASSES})")
    parser.add_argument("--top", type=int, default=30)
    parser.add_argument("--batch", action="store_true",
                        help="instructions per item of the batch calls and their comprehensions")
    parser.add_argument("--rows", action="store_true",
                        help="instructions per call of the six functions, corpus row by row")
    parser.add_argument("--json", type=Path, help="with --rows: keep the figures in this file")
    parser.add_argument("--compare", type=Path, metavar="FILE",
                        help="with --rows: before and after against figures kept with --json")
    args = parser.parse_args(argv)
    missing = available()
    if missing:
        print(f"skipped: {missing}")
        return 0
    if args.rows:
        return rows_main(args)
    if args.batch:
        results = measure_batches(BATCH_CASES, args.passes or BATCH_PASSES, args.jobs)
        print("instructions per item over the corpus (callgrind)")
        print_batch_table(results, BATCH_CASES)
        return 0
    if args.profile:
        return profile(args.profile, args.passes or 20, args.call, args.top)
    cases = [LOOP, LOWER, *(c for c in CASES if not (args.quick and c.positional))]
    domains = QUICK_DOMAINS if args.quick else DOMAINS
    results = measure(cases, domains, args.calls, args.jobs)
    print(f"instructions per loop iteration ({args.calls} calls minus 0 calls, callgrind; "
          f"CPU path {cpu_path_under_valgrind()})")
    print_table(results, cases, domains)
    return 0


def rows_main(args) -> int:
    from row_figures import compare, corpus_rows, save

    rows = corpus_rows()
    passes = args.passes or ROW_PASSES
    results = measure_rows(rows, passes, args.jobs)
    figures = rows_figures(results, rows, passes)
    section = "callgrind python " + ".".join(map(str, sys.version_info[:2]))
    print(f"instructions per loop iteration, {1 + passes} passes less 1 over each row"
          f" (callgrind; CPython {figures['python']}, source {figures['source']});"
          " the ratio is to str.lower")
    print_rows_table(figures)
    if args.json:
        save(args.json, section, figures)
    if args.compare:
        return 1 if compare(args.compare, section, figures) else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
