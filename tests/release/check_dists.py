"""Checks what a release would ship: the sdist and the wheel carry both licence texts (the
code's MIT, the compiled list's MPL-2.0), the wheel's metadata declares them and is complete,
and its shared objects and the domainsuffix program are reproducible: equal byte for byte to
those of a wheel built in other folders, and free of the folders they were built in.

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

REPO = Path(__file__).resolve().parents[2]
# Each licence text by its path in the tree, which is also its path in the sdist and under the
# wheel's .dist-info/licenses/.
LICENCES = {name: (REPO / name).read_bytes() for name in ("LICENSE", "LICENSES/MPL-2.0.txt")}
LICENSE_EXPRESSION = "MIT AND MPL-2.0"
EXTENSION_MODULES = {"_lookup", "_extras", "_columns", "_lines", "_lists"}
EXTENSION = re.compile(r"domainsuffix/_[a-z]+\.cpython-[^/]+\.so")
# The domainsuffix command, a native program among the wheel's scripts.
PROGRAM = re.compile(r"domainsuffix-[^/]+\.data/scripts/domainsuffix")
# A source file of the tree or a generated unit named with a folder in front: in a reproducible
# build every such name is relative ("src/lib/call.cpp", "generated/case_tables.cpp").
FOLDER_AND_SOURCE = re.compile(rb"[\w.-]*/(?:src|tests|tools|generated)/[\w/.-]+\.(?:cpp|h)\b")


def wheel_shared_objects(wheel: zipfile.ZipFile) -> dict[str, bytes]:
    return {name: wheel.read(name) for name in wheel.namelist() if EXTENSION.fullmatch(name)}


def wheel_binaries(wheel: zipfile.ZipFile) -> dict[str, bytes]:
    """The shared objects and the program."""
    programs = {name: wheel.read(name) for name in wheel.namelist() if PROGRAM.fullmatch(name)}
    return {**wheel_shared_objects(wheel), **programs}


def check_sdist(path: Path) -> list[str]:
    problems = []
    with tarfile.open(path) as sdist:
        members = {m.name.split("/", 1)[1]: m for m in sdist.getmembers() if "/" in m.name}
        for name, text in LICENCES.items():
            member = members.get(name)
            licence = sdist.extractfile(member) if member else None
            if licence is None or licence.read() != text:
                problems.append(f"sdist: {name} missing or changed")
    names = set(members)
    for needed in ("pyproject.toml", "CMakeLists.txt", "README.md", "docs/cli.md",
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
        info = metadata_name.rsplit("/", 1)[0]
        for name, text in LICENCES.items():
            shipped = f"{info}/licenses/{name}"
            if shipped not in names or wheel.read(shipped) != text:
                problems.append(f"wheel: .dist-info/licenses/{name} missing or changed")
        if metadata.get("License-Expression") != LICENSE_EXPRESSION:
            problems.append(f"wheel: License-Expression is {metadata.get('License-Expression')!r}")
        if sorted(metadata.get_all("License-File", [])) != sorted(LICENCES):
            problems.append(f"wheel: License-File is {metadata.get_all('License-File', [])}")
        versions = {c.rsplit(" :: ", 1)[1] for c in metadata.get_all("Classifier", [])
                    if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)}
        if not {"3.11", "3.12", "3.13"} <= versions:
            problems.append(f"wheel: classifiers name Python {sorted(versions)}")
        modules = {name.split("/")[-1].split(".")[0] for name in wheel_shared_objects(wheel)}
        if modules != EXTENSION_MODULES:
            problems.append(f"wheel: shared objects {sorted(wheel_shared_objects(wheel))}")
        programs = [name for name in names if PROGRAM.fullmatch(name)]
        if len(programs) != 1 or wheel.read(programs[0])[:4] != b"\x7fELF":
            problems.append(f"wheel: the domainsuffix program is not among the scripts: {programs}")
    return problems


def check_reproducible(path: Path, other: Path, build_paths: list[str]) -> list[str]:
    problems = []
    with zipfile.ZipFile(path) as first, zipfile.ZipFile(other) as second:
        ours, theirs = wheel_binaries(first), wheel_binaries(second)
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
        f"shared objects and program equal to {args.same_as.name}'s, no build path in them":
            check_reproducible(args.wheel, args.same_as, args.build_path),
    }
    for check, problems in checks.items():
        print(f"{'ok  ' if not problems else 'FAIL'} {check}")
        for problem in problems:
            print(f"     {problem}")
    return 1 if any(checks.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
