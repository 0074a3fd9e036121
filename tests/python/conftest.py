"""Shared fixtures: the installed module, fresh copies of it, and the reference data of the tree."""

from __future__ import annotations

import importlib.util
import os
import sys
from pathlib import Path
from types import ModuleType
from typing import Callable

import pytest
from hypothesis import HealthCheck, settings

from reference_list import SuffixList, read_rules
from reference_lowering import UnicodeCase

REPO_ROOT = Path(__file__).resolve().parents[2]

# The reliability suite runs these tests against a sanitizer build, its runtime preloaded. A
# capped address space starves the sanitizer's own allocator there, and a fork while other
# threads allocate can leave the child waiting on its allocator's lock.
UNDER_SANITIZER = "asan" in os.environ.get("LD_PRELOAD", "")
LIST_PATH = REPO_ROOT / "tools" / "table_gen" / "public_suffix_list.dat"
UCD_DIR = REPO_ROOT / "tools" / "case_gen" / "ucd-17.0.0"

# Moderate example counts keep each property test at a few seconds.
settings.register_profile(
    "domainsuffix",
    max_examples=400,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.load_profile("domainsuffix")


@pytest.fixture(scope="session")
def lookup() -> ModuleType:
    """The package's extension module, as every caller imports it."""
    import domainsuffix._lookup

    return domainsuffix._lookup


@pytest.fixture(scope="session")
def extension_path(lookup: ModuleType) -> Path:
    return Path(lookup.__file__)


def load_extension(name: str, path: Path) -> ModuleType:
    """A new module object executed from the shared object, not entered in sys.modules."""
    spec = importlib.util.spec_from_file_location(name, path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def new_lookup(extension_path: Path) -> Callable[[], ModuleType]:
    """Loads private copies as the top-level module "_lookup", so tests may change them freely."""
    return lambda: load_extension("_lookup", extension_path)


@pytest.fixture
def fresh_lookup(new_lookup: Callable[[], ModuleType]) -> ModuleType:
    return new_lookup()


@pytest.fixture
def isolated_top_level_import(extension_path: Path, monkeypatch: pytest.MonkeyPatch):
    """Makes `import _lookup` find the shared object; forgets any "_lookup" module afterwards."""
    monkeypatch.syspath_prepend(str(extension_path.parent))
    saved = sys.modules.pop("_lookup", None)
    yield
    sys.modules.pop("_lookup", None)
    if saved is not None:
        sys.modules["_lookup"] = saved


@pytest.fixture(scope="session")
def unicode_case() -> UnicodeCase:
    return UnicodeCase(UCD_DIR)


@pytest.fixture(scope="session")
def suffix_list() -> SuffixList:
    return SuffixList(read_rules(LIST_PATH))
