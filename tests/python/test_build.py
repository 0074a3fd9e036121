"""What the build delivers: an installed package, the list it compiled, one exported symbol."""

from __future__ import annotations

import hashlib
import importlib.metadata
import re
import struct
import sysconfig
from pathlib import Path

import domainsuffix._extras
from conftest import LIST_PATH, REPO_ROOT

SHN_UNDEF = 0
STB_LOCAL = 0
SHT_DYNSYM = 11


def elf_sections(data: bytes) -> list[tuple[int, ...]]:
    """The section headers of a 64-bit little-endian ELF file, as unpacked tuples."""
    (section_offset,) = struct.unpack_from("<Q", data, 0x28)
    section_size, section_count = struct.unpack_from("<HH", data, 0x3A)
    return [
        struct.unpack_from("<IIQQQQIIQQ", data, section_offset + index * section_size)
        for index in range(section_count)
    ]


def exported_symbols(path: Path) -> list[str]:
    """Names that the dynamic symbol table of a 64-bit little-endian ELF file defines globally."""
    data = path.read_bytes()
    assert data[:4] == b"\x7fELF", "not an ELF file"
    assert data[4] == 2 and data[5] == 1, "expected ELFCLASS64, little-endian"
    sections = elf_sections(data)
    names = []
    for _, kind, _, _, offset, size, link, _, _, entry_size in sections:
        if kind != SHT_DYNSYM:
            continue
        strings_offset = sections[link][4]
        for start in range(offset, offset + size, entry_size):
            name, info, _, section, _, _ = struct.unpack_from("<IBBHQQ", data, start)
            if section == SHN_UNDEF or info >> 4 == STB_LOCAL:
                continue
            end = data.index(b"\0", strings_offset + name)
            names.append(data[strings_offset + name : end].decode("ascii"))
    return names


SHT_DYNAMIC = 6
DT_NEEDED = 1


def needed_libraries(path: Path) -> list[str]:
    """The DT_NEEDED entries of a 64-bit little-endian ELF file: the libraries loaded with it."""
    data = path.read_bytes()
    sections = elf_sections(data)
    names = []
    for _, kind, _, _, offset, size, link, _, _, _ in sections:
        if kind != SHT_DYNAMIC:
            continue
        strings_offset = sections[link][4]
        for start in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", data, start)
            if tag == DT_NEEDED:
                end = data.index(b"\0", strings_offset + value)
                names.append(data[strings_offset + value : end].decode("ascii"))
    return names


def test_list_checksum_is_the_sha256_of_the_list(lookup):
    assert re.fullmatch("[0-9a-f]{64}", lookup.LIST_CHECKSUM)
    assert lookup.LIST_CHECKSUM == hashlib.sha256(LIST_PATH.read_bytes()).hexdigest()


def module_paths() -> list[Path]:
    import domainsuffix._columns
    import domainsuffix._lists

    return [Path(module.__file__) for module in (domainsuffix._extras, domainsuffix._columns, domainsuffix._lists)]


def test_only_the_entry_points_are_exported(extension_path):
    assert exported_symbols(extension_path) == ["PyInit__lookup"]
    for path in module_paths():
        assert exported_symbols(path) == ["PyInit_" + path.name.split(".")[0]]


def test_one_copy_of_the_table_in_the_package(lookup, extension_path):
    """Only _lookup carries the compiled-in unit; the others read its table."""
    checksum = lookup.LIST_CHECKSUM.encode("ascii")
    assert checksum in extension_path.read_bytes()
    for path in module_paths():
        assert checksum not in path.read_bytes(), path.name


def test_module_comes_from_an_installed_wheel(lookup, extension_path):
    installed = Path(sysconfig.get_paths()["platlib"]).resolve()
    assert extension_path.resolve().is_relative_to(installed)
    assert not extension_path.resolve().is_relative_to(REPO_ROOT.resolve())
    distribution = importlib.metadata.distribution("domainsuffix")
    recorded = {Path(distribution.locate_file(f)).resolve() for f in distribution.files or ()}
    assert extension_path.resolve() in recorded
    assert Path(lookup.__spec__.origin).resolve() == extension_path.resolve()


def test_modules_load_no_cpp_runtime(extension_path):
    """Loading libstdc++ would cost the import more than everything else together."""
    for path in (extension_path, Path(domainsuffix._extras.__file__)):
        needed = needed_libraries(path)
        assert "libc.so.6" in needed, path.name
        assert not [name for name in needed if name.startswith(("libstdc++", "libgcc_s"))], needed


def test_the_list_builder_brings_no_shared_cpp_library():
    """_lists links the C++ runtime in; only the unwinder (libgcc_s, which manylinux allows) is shared."""
    import domainsuffix._lists

    needed = needed_libraries(Path(domainsuffix._lists.__file__))
    assert not [name for name in needed if name.startswith("libstdc++")], needed


def test_importing_the_package_leaves_the_builder_unloaded():
    import subprocess
    import sys

    code = "import sys, domainsuffix; print('domainsuffix._lists' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout == "False\n"
