"""A slow, independent reading of the Unicode 17.0 case data and the lowering built on it.

The interpreter's own str.lower follows whatever Unicode version it was built with, so the
tests never use it as a reference: they read the UCD files pinned in the tree instead.
"""

from __future__ import annotations

from pathlib import Path

UCD_VERSION = "17.0.0"
CODE_POINTS = 0x110000

CAPITAL_SIGMA = "\u03a3"
SMALL_SIGMA = "\u03c3"
FINAL_SIGMA = "\u03c2"

_CASED = 1
_CASE_IGNORABLE = 2


def _code_points(field: str) -> str:
    return "".join(chr(int(part, 16)) for part in field.split())


def _data_lines(path: Path):
    """Yields (line number, fields) for every line that carries data."""
    with path.open(encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            data = line.split("#", 1)[0].strip()
            if data:
                yield number, [field.strip() for field in data.split(";")]


class UnicodeCase:
    """Full lowercase mappings and the two properties that Final_Sigma needs."""

    def __init__(self, ucd_dir: Path) -> None:
        self.lower_map: dict[int, str] = {}
        self._properties = bytearray(CODE_POINTS)
        self._read_unicode_data(ucd_dir / "UnicodeData.txt")
        self._read_special_casing(ucd_dir / "SpecialCasing.txt")
        self._read_core_properties(ucd_dir / "DerivedCoreProperties.txt")

    def _read_unicode_data(self, path: Path) -> None:
        # Range entries (<..., First>/<..., Last>) carry no case mappings, so only single
        # code points matter here.
        for _, fields in _data_lines(path):
            if fields[13]:
                self.lower_map[int(fields[0], 16)] = _code_points(fields[13])

    def _read_special_casing(self, path: Path) -> None:
        # Fields: code; lower; title; upper; [conditions;]. Only unconditional entries apply.
        for number, fields in _data_lines(path):
            conditions = fields[4] if len(fields) > 4 else ""
            if conditions:
                continue
            if len(fields) < 4:
                raise ValueError(f"{path}:{number}: expected at least four fields")
            self.lower_map[int(fields[0], 16)] = _code_points(fields[1])

    def _read_core_properties(self, path: Path) -> None:
        bits = {"Cased": _CASED, "Case_Ignorable": _CASE_IGNORABLE}
        for _, fields in _data_lines(path):
            bit = bits.get(fields[1])
            if bit is None:
                continue
            first, _, last = fields[0].partition("..")
            for code in range(int(first, 16), int(last or first, 16) + 1):
                self._properties[code] |= bit

    def is_cased(self, char: str) -> bool:
        return bool(self._properties[ord(char)] & _CASED)

    def is_case_ignorable(self, char: str) -> bool:
        return bool(self._properties[ord(char)] & _CASE_IGNORABLE)

    def final_sigma(self, text: str, index: int) -> bool:
        """Whether the Final_Sigma condition holds for the character at text[index]."""
        before = index - 1
        while before >= 0 and self.is_case_ignorable(text[before]):
            before -= 1
        if before < 0 or not self.is_cased(text[before]):
            return False
        after = index + 1
        while after < len(text) and self.is_case_ignorable(text[after]):
            after += 1
        return after == len(text) or not self.is_cased(text[after])

    def lower_char(self, char: str) -> str:
        """The lowering of a character standing alone (a lone sigma has nothing cased before it)."""
        if char == CAPITAL_SIGMA:
            return SMALL_SIGMA
        return self.lower_map.get(ord(char), char)

    def lower(self, text: str) -> str:
        pieces = []
        for index, char in enumerate(text):
            if char == CAPITAL_SIGMA:
                pieces.append(FINAL_SIGMA if self.final_sigma(text, index) else SMALL_SIGMA)
            else:
                pieces.append(self.lower_map.get(ord(char), char))
        return "".join(pieces)
