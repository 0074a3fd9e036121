"""Both licences travel with the package: the code's (MIT, LICENSE) and the compiled list's
(MPL-2.0, LICENSES/MPL-2.0.txt). The installed distribution declares both and carries both
texts unchanged; the release check refuses a wheel that lacks either."""

from __future__ import annotations

import importlib.metadata
import sys
import zipfile
from pathlib import Path

import pytest

from conftest import REPO_ROOT

sys.path.insert(0, str(REPO_ROOT / "tests" / "release"))
import check_dists  # noqa: E402

TEXTS = {"LICENSE": "MIT License", "LICENSES/MPL-2.0.txt": "Mozilla Public License Version 2.0"}


def test_installed_distribution_declares_and_carries_both():
    dist = importlib.metadata.distribution("domainsuffix")
    assert dist.metadata["License-Expression"] == "MIT AND MPL-2.0"
    assert sorted(dist.metadata.get_all("License-File")) == sorted(TEXTS)
    files = {str(f).split(".dist-info/licenses/", 1)[1]: f for f in dist.files or []
             if ".dist-info/licenses/" in str(f)}
    for name, first_line in TEXTS.items():
        shipped = files[name].read_text(encoding="utf-8")
        assert shipped.startswith(first_line)
        assert shipped.encode("utf-8") == (REPO_ROOT / name).read_bytes()


def test_installed_distribution_names_the_lists_home():
    urls = importlib.metadata.distribution("domainsuffix").metadata.get_all("Project-URL")
    assert any(url.endswith(", https://publicsuffix.org/") for url in urls)


def fake_wheel(path: Path, licences: dict[str, bytes], expression: str) -> Path:
    info = "domainsuffix-0.1.0.dist-info"
    metadata = ["Metadata-Version: 2.4", "Name: domainsuffix", f"License-Expression: {expression}"]
    metadata += [f"License-File: {name}" for name in licences]
    with zipfile.ZipFile(path, "w") as wheel:
        wheel.writestr(f"{info}/METADATA", "\n".join(metadata) + "\n")
        for name, text in licences.items():
            wheel.writestr(f"{info}/licenses/{name}", text)
    return path


COMPLETE = {name: (REPO_ROOT / name).read_bytes() for name in TEXTS}


@pytest.mark.parametrize(("licences", "expression", "problem"), [
    ({"LICENSE": COMPLETE["LICENSE"]}, "MIT AND MPL-2.0",
     "wheel: .dist-info/licenses/LICENSES/MPL-2.0.txt missing or changed"),
    ({**COMPLETE, "LICENSES/MPL-2.0.txt": b"changed"}, "MIT AND MPL-2.0",
     "wheel: .dist-info/licenses/LICENSES/MPL-2.0.txt missing or changed"),
    ({"LICENSES/MPL-2.0.txt": COMPLETE["LICENSES/MPL-2.0.txt"]}, "MIT AND MPL-2.0",
     "wheel: .dist-info/licenses/LICENSE missing or changed"),
    (COMPLETE, "MIT", "wheel: License-Expression is 'MIT'"),
])
def test_release_check_refuses_a_wheel_without_both(tmp_path: Path, licences, expression,
                                                    problem):
    problems = check_dists.check_wheel(fake_wheel(tmp_path / "w.whl", licences, expression))
    assert problem in problems


def test_release_check_accepts_both_licences(tmp_path: Path):
    problems = check_dists.check_wheel(fake_wheel(tmp_path / "w.whl", COMPLETE, "MIT AND MPL-2.0"))
    assert not [p for p in problems if "licen" in p.lower()], problems
