"""What the benchmark reads from the module's shared object: sections, table arrays, its
unstripped twin in a build tree."""

from __future__ import annotations

import re
import shutil
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# The generated arrays and their record widths in bytes.
SUFFIX_ARRAYS = {"SUFFIX_NODES": 8, "SUFFIX_EDGES": 12, "LABEL_BYTES": 1}
SECTIONS = (".text", ".rodata", ".data.rel.ro", ".data", ".bss", ".eh_frame")


def _tool(*command: str, input: str | None = None) -> str:
    if shutil.which(command[0]) is None:
        return ""
    result = subprocess.run(command, capture_output=True, text=True, input=input)
    return result.stdout if result.returncode == 0 else ""


def section_sizes(path: str | Path) -> dict[str, int]:
    sizes = {}
    for line in _tool("size", "-A", str(path)).splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].startswith(".") and parts[1].isdigit():
            sizes[parts[0]] = int(parts[1])
    return sizes


def build_id(path: str | Path) -> str | None:
    match = re.search(r"Build ID: ([0-9a-f]+)", _tool("readelf", "-n", str(path)))
    return match.group(1) if match else None


def unstripped_twin(path: str | Path) -> Path | None:
    """The object in a build tree under build/ that the installed one was stripped from:
    same build ID, symbol table still present."""
    wanted = build_id(path)
    if wanted is None:
        return None
    candidates = sorted(REPO.glob("build/*/_lookup*.so"), key=lambda p: p.stat().st_mtime,
                        reverse=True)
    for candidate in candidates:
        if build_id(candidate) == wanted and constant_arrays(candidate):
            return candidate
    return None


def constant_arrays(path: str | Path) -> dict[str, int]:
    """Bytes of every read-only array the symbol table names in upper case (the suffix
    table and the case tables), by name."""
    symbols = []
    for line in _tool("nm", "-S", "--defined-only", str(path)).splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[2] in "rR":
            # A link-time optimised build suffixes its local arrays with .lto_priv.N,
            # which the demangler does not read.
            symbols.append((re.sub(r"\.lto_priv\.\d+$", "", parts[3]), int(parts[1], 16)))
    names = _tool("c++filt", input="\n".join(name for name, _ in symbols)).splitlines()
    sizes: dict[str, int] = {}
    for demangled, (_, size) in zip(names, symbols):
        name = demangled.rsplit("::", 1)[-1]
        if re.fullmatch(r"[A-Z][A-Z0-9_]+", name):
            sizes[name] = sizes.get(name, 0) + size
    return sizes
