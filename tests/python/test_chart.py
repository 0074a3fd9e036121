"""bench/chart.py on a tiny corpus: it measures every panel, leaves out a missing peer, and
writes a chart in the format its file names. Its figures are not checked: on a tiny corpus
they mean nothing."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPO_ROOT

CHART = REPO_ROOT / "bench" / "chart.py"
PEERS = ["tldextract", "publicsuffix2", "polars-tldextract", "psl"]


def run_chart(tmp_path: Path, *arguments: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(CHART), "--tiny", *arguments], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize(("name", "magic", "without"), [
    ("chart.svg", b"<?xml", []),
    ("chart.png", b"\x89PNG\r\n\x1a\n", PEERS),
])
def test_chart_is_written_with_every_panel(tmp_path: Path, name: str, magic: bytes,
                                           without: list[str]):
    out, figures = tmp_path / "nested" / name, tmp_path / "figures.json"
    done = run_chart(tmp_path, "--out", str(out), "--json", str(figures),
                     *(f"--without={peer}" for peer in without))
    assert done.returncode == 0, done.stderr
    assert out.read_bytes().startswith(magic)
    data = json.loads(figures.read_text(encoding="utf-8"))
    assert {"str.lower", "domainsuffix"} <= set(data["calls"])
    assert all(row["ns"] > 0 for row in data["calls"].values())
    assert data["columns"]["threads"] and all(rate > 0 for rate in data["columns"]["domainsuffix"])
    assert {"domainsuffix", "cat"} <= set(data["command_line"])
    shown = set(data["calls"]) | set(data["command_line"])
    if data["columns"]["polars-tldextract"] is not None:
        shown.add("polars-tldextract")
    assert not shown & set(without), "a peer left out was timed"
    assert f"chart: {out}" in done.stdout


@pytest.mark.parametrize("name", ["chart.pdf", "chart"])
def test_unknown_format_is_a_usage_error(tmp_path: Path, name: str):
    done = run_chart(tmp_path, "--out", str(tmp_path / name))
    assert done.returncode == 2
    assert "--out must end in .svg or .png" in done.stderr
    assert not (tmp_path / name).exists()
