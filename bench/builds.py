"""A build's _lookup loaded from its shared object, for the scripts that time builds."""

from __future__ import annotations

import importlib.util
from pathlib import Path


def load_lookup(path: Path | str, name: str):
    """The extension module at `path`, loaded under `name` so that it stands beside others."""
    located = importlib.util.spec_from_file_location(name, path)
    if located is None or located.loader is None:
        raise SystemExit(f"{path} is not an extension module")
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return module
