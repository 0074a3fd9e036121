"""Checks what a release would ship: the sdist and the wheel carry the licence, the wheel's
metadata is complete, and its shared objects are reproducible: equal byte for byte to those of
a wheel built in other folders, and free of the folders they were built in.

    python tests/release/check_dists.py --sdist S.tar.gz --wheel W.whl --same-as OTHER.whl \
        --build-path /abs/source/dir --build-path build-via-sdist

Prints one line per check; exit status 1 when any fails.
"""

from __future__ import annotations

import argparse
import email
import re
import sys
import tarfile
import zipfile
from pathlib import Path

LICENSE = (Path(__file__).resolve().parents[2] / "LICENSE").read_bytes()
EXTENSION_MODULES = {"_lookup", "_extras", "_columns", "_lists"}
EXTENSION = re.compile(r"domainsuffix/_[a-z]+\.cpython-[^/]+\.so")
# A source file of the tree or a generated unit named with a folder in front: in a reproducible
# build every such name is relative ("src/lib/call.cpp", "generated/case_tables.cpp").
FOLDER_AND_SOURCE = re.compile(rb"[\w.-]*/(?:src|tests|tools|generated)/[\w/.-]+\.(?:cpp|h)\b")


def wheel_shared_objects(wheel: zipfile.ZipFile) -> dict[str, bytes]:
    return {name: wheel.read(name) for name in wheel.namelist() if EXTENSION.fullmatch(name)}


def check_sdist(path: Path) -> list[str]:
    with tarfile.open(path) as sdist:
        names = {name.split("/", 1)[1] for name in sdist.getnames() if "/" in name}
        licence = sdist.extractfile(next(m for m in sdist.getmembers()
                                         if m.name.endswith("/LICENSE") and m.name.count("/") == 1))
        problems = [] if licence and licence.read() == LICENSE else ["sdist: LICENSE missing or changed"]
    for needed in ("pyproject.toml", "CMakeLists.txt", "README.md",
                   "tools/table_gen/public_suffix_list.dat", "python/domainsuffix/_lookup.pyi"):
        if needed not in names:
            problems.append(f"sdist: {needed} missing")
    return problems


def check_wheel(path: Path) -> list[str]:
    problems = []
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        (metadata_name,) = [n for n in names if n.endswith(".dist-info/METADATA")]
        metadata = email.message_from_bytes(wheel.read(metadata_name))
        licences = [n for n in names if re.fullmatch(r"[^/]+\.dist-info/licenses/LICENSE", n)]
        if not licences or wheel.read(licences[0]) != LICENSE:
            problems.append("wheel: .dist-info/licenses/LICENSE missing or changed")
        if metadata.get("License-Expression") != "MIT":
            problems.append(f"wheel: License-Expression is {metadata.get('License-Expression')!r}")
        versions = {c.rsplit(" :: ", 1)[1] for c in metadata.get_all("Classifier", [])
                    if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)}
        if not {"3.11", "3.12", "3.13"} <= versions:
            problems.append(f"wheel: classifiers name Python {sorted(versions)}")
        modules = {name.split("/")[-1].split(".")[0] for name in wheel_shared_objects(wheel)}
        if modules != EXTENSION_MODULES:
            problems.append(f"wheel: shared objects {sorted(wheel_shared_objects(wheel))}")
    return problems


def check_reproducible(path: Path, other: Path, build_paths: list[str]) -> list[str]:
    problems = []
    with zipfile.ZipFile(path) as first, zipfile.ZipFile(other) as second:
        ours, theirs = wheel_shared_objects(first), wheel_shared_objects(second)
    if sorted(ours) != sorted(theirs):
        return [f"reproducible: {sorted(ours)} against {sorted(theirs)}"]
    for name, data in ours.items():
        if data != theirs[name]:
            problems.append(f"reproducible: {name} differs between {path.name} and {other}")
        for blob in {data, theirs[name]}:
            for folder in build_paths:
                if folder.encode() in blob:
                    problems.append(f"reproducible: {name} holds the build path {folder}")
            for match in FOLDER_AND_SOURCE.finditer(blob):
                problems.append(f"reproducible: {name} holds {match.group().decode(errors='replace')}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sdist", type=Path, required=True)
    parser.add_argument("--wheel", type=Path, required=True)
    parser.add_argument("--same-as", type=Path, required=True,
                        help="a wheel of the same commit built in other folders")
    parser.add_argument("--build-path", action="append", default=[],
                        help="a folder name that must not appear in the shared objects")
    args = parser.parse_args()
    checks = {
        f"sdist {args.sdist.name}": check_sdist(args.sdist),
        f"wheel {args.wheel.name}": check_wheel(args.wheel),
        f"shared objects equal to {args.same_as.name}'s, no build path in them":
            check_reproducible(args.wheel, args.same_as, args.build_path),
    }
    for check, problems in checks.items():
        print(f"{'ok  ' if not problems else 'FAIL'} {check}")
        for problem in problems:
            print(f"     {problem}")
    return 1 if any(checks.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
