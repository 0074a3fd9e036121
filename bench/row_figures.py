"""Figures per corpus row, kept in a JSON file so that a later commit can be compared row by
row: shared by bench/callgrind.py --rows and bench/core.py --rows.

The file holds one section per measurement ("callgrind python 3.11", "core"); writing one
section keeps the others. A section is

    {"source": COMMIT, ..., "rows": {ROW: {"names": N, "sha256": ..., "figures": {COLUMN: X}}}}
"""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from corpus import build_corpus, build_rows, corpus_digest  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
BASELINE = REPO / "bench" / "rows_baseline.json"

# A run's counts repeat exactly, but any change to the code or the names moves the heap's
# layout, and with it the allocator's paths, by up to half a percent; flagged only past this.
TOLERANCE = 0.01


def corpus_rows() -> dict[str, list[str]]:
    """The mixed corpus as the row "mixed", then the category rows."""
    domains, _, _ = build_corpus()
    rows, _ = build_rows()
    return {"mixed": domains, **rows}


def row_header(domains: list[str]) -> dict:
    return {"names": len(domains), "sha256": corpus_digest(domains)[:16]}


def source_commit() -> str:
    """The last commit that changed anything but the benchmark and the documents: what the
    figures measure, whatever commit the benchmark itself is at."""
    result = subprocess.run(
        ["git", "log", "-1", "--format=%h", "--", ".", ":(exclude)bench", ":(exclude)docs"],
        cwd=REPO, capture_output=True, text=True,
    )
    return result.stdout.strip() or "unknown"


def save(path: Path, section: str, figures: dict) -> None:
    kept = json.loads(path.read_text(encoding="utf-8")) if path.exists() else {}
    kept[section] = figures
    path.write_text(json.dumps(kept, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"figures written to {path} [{section}]")


def compare(path: Path, section: str, after: dict, out=sys.stdout) -> int:
    """Prints before, after and the change of every figure; the number of rows flagged."""
    kept = json.loads(path.read_text(encoding="utf-8"))
    if section not in kept:
        print(f"{path} has no section '{section}' (it has: {', '.join(kept)})", file=out)
        return 0
    before = kept[section]
    print(f"compared with {path} [{section}], source {before.get('source', '?')} -> "
          f"{after.get('source', '?')}; SLOWER: more instructions by over {TOLERANCE:.1%}",
          file=out)
    width = max(len(c) for r in after["rows"].values() for c in r["figures"])
    slower = 0
    for row, now in after["rows"].items():
        old = before["rows"].get(row)
        if old is None:
            print(f"  {row}: not in the earlier figures", file=out)
            continue
        if old["sha256"] != now["sha256"]:
            print(f"  {row}: the names differ from the earlier run's; not compared", file=out)
            continue
        print(f"  {row} ({now['names']} names)", file=out)
        for column, value in now["figures"].items():
            was = old["figures"].get(column)
            if was is None:
                continue
            change = value / was - 1 if was else 0.0
            flag = "  SLOWER" if change > TOLERANCE else ""
            slower += bool(flag)
            print(f"    {column:<{width}}  {was:>9,.0f} -> {value:>9,.0f}  {change:>+7.1%}{flag}",
                  file=out)
    print(f"{slower} figure(s) SLOWER" if slower else "no figure slower", file=out)
    return slower
