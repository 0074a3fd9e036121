"""The command line's answers and output text, a block of domains at a time, as its Python path
made them: kept as the reference that the native lines (domainsuffix._lines) are tested against
byte for byte."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from functools import partial

import domainsuffix

TYPE_CHECKING = False  # typing costs start-up time; type checkers take this as true
if TYPE_CHECKING:
    from typing import Any

# The json package costs start-up time that a TSV run does not need; the formatter of JSON
# Lines imports it.
json_encoder: Any = None

BOOL_FIELDS = frozenset({"is_public", "is_private"})

# ---- answers ------------------------------------------------------------------------------


def changed_switches(**switches: bool) -> dict[str, bool]:
    """The switches that differ from the functions' defaults; a call without keywords is the
    cheaper one."""
    defaults = {"accept_unknown": True, "icann_only": False, "keep_case": False, "url": False}
    return {name: value for name, value in switches.items() if value != defaults[name]}


def answerer(
    fields: Sequence[str],
    *,
    depth: int,
    accept_unknown: bool,
    icann_only: bool,
    keep_case: bool,
    url: bool = False,
    suffixes: Any = None,
) -> Callable[[list[str]], list[list[Any]]]:
    """A function from a block of domains to one column of values for each of `fields`, answered
    from the list `suffixes` (a SuffixList; None for the built-in one)."""
    switches = changed_switches(accept_unknown=accept_unknown, icann_only=icann_only, url=url)
    if suffixes is not None:
        switches["suffixes"] = suffixes
    text_switches = {**switches, **changed_switches(keep_case=keep_case)}
    batch: dict[str, Callable[[list[str]], list[Any]]] = {
        "publicsuffix": partial(domainsuffix.publicsuffix_many, **text_switches),
        "privatesuffix": partial(domainsuffix.privatesuffix_many, **text_switches),
        "is_public": partial(domainsuffix.is_public_many, **switches),
        "is_private": partial(domainsuffix.is_private_many, **switches),
        "subdomain": lambda domains: domainsuffix.subdomain_many(domains, depth, **text_switches),
        "privateparts": partial(domainsuffix.privateparts_many, **text_switches),
    }
    explain = partial(domainsuffix.explain, **switches)
    hostname = domainsuffix.hostname

    def columns(domains: list[str]) -> list[list[Any]]:
        # One explanation of each domain serves both section and rule.
        explained: list[Any] | None = None
        made = []
        for name in fields:
            if name == "domain":
                made.append(domains)
            elif name == "host":
                # A slice of the line, so the line alone still decides what needs escaping.
                made.append([hostname(domain) for domain in domains] if url else domains)
            elif name in ("section", "rule"):
                if explained is None:
                    explained = [explain(domain) for domain in domains]
                if name == "section":
                    made.append([explanation.section for explanation in explained])
                else:
                    made.append([explanation.kind for explanation in explained])
            else:
                made.append(batch[name](domains))
        return made

    return columns


# ---- escaping -------------------------------------------------------------------------------


def tsv_escapes() -> dict[int, str]:
    table = {code: f"\\x{code:02x}" for code in [*range(0x20), 0x7F, *range(0x80, 0xA0)]}
    table.update({ord("\\"): "\\\\", ord("\t"): "\\t", ord("\n"): "\\n", ord("\r"): "\\r"})
    # Line separators to str.splitlines and many editors.
    table.update({0x2028: "\\u2028", 0x2029: "\\u2029"})
    return table


TSV_ESCAPES = tsv_escapes()
# The parts are separated by spaces, so a space inside a part is escaped too.
TSV_PART_ESCAPES = {**TSV_ESCAPES, ord(" "): "\\x20"}


def tsv_text(text: str, escapes: dict[int, str]) -> str:
    # Every character that is escaped is either a backslash or not printable, and most
    # values hold neither: those skip the slower translate.
    if text.isprintable() and "\\" not in text and (escapes is TSV_ESCAPES or " " not in text):
        return text
    return text.translate(escapes)


def tsv_value(value: Any) -> str:
    if value.__class__ is str:
        return tsv_text(value, TSV_ESCAPES)
    if value is None:
        return ""
    if value is True:
        return "true"
    if value is False:
        return "false"
    return " ".join([tsv_text(part, TSV_PART_ESCAPES) for part in value])


def json_string(text: str) -> str:
    quoted: str = json_encoder.encode_basestring(text)
    # Line boundaries to str.splitlines and to JavaScript: a reader that splits there must not
    # cut a record.
    if "\u2028" in quoted or "\u2029" in quoted or "\x85" in quoted:
        quoted = quoted.replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")
        quoted = quoted.replace("\x85", "\\u0085")
    return quoted


def json_value(value: Any) -> str:
    if value.__class__ is str:
        return json_string(value)
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    return "[" + ", ".join([json_string(part) for part in value]) + "]"


def clean_bytes(also_escaped: bytes) -> bytes:
    """The bytes that can be in the UTF-8 of a block whose values need no escaping.

    Of the characters either format escapes, the ASCII ones are named, and the others
    (U+0080 to U+009F, U+2028, U+2029) all start with the byte 0xC2 or 0xE2; any character
    that starts so sends its block the slow way, which is rare enough to cost nothing. An
    answer is cut from its domain and lowered, and lowering makes no escaped character from
    one that these bytes let through (checked over every code point in the tests), so the
    domains alone decide. With --url, a web URL's host may be decoded from "%XX" escapes into
    any character, so "%" is among `also_escaped` then.
    """
    escaped = {*range(0x20), 0x7F, ord("\\"), 0xC2, 0xE2, *also_escaped}
    escaped.discard(ord("\n"))
    return bytes(byte for byte in range(256) if byte not in escaped)


# ---- output lines ---------------------------------------------------------------------------


def join_rows(columns: list[list[str]]) -> str:
    if len(columns) == 1:
        return "\n".join(columns[0]) + "\n"
    return "\n".join(map("\t".join, zip(*columns))) + "\n"


class Formatter:
    """The output text of a block of domains, TSV or JSON Lines, from the answers' columns."""

    def __init__(self, fields: Sequence[str], as_json: bool, url: bool = False) -> None:
        self.fields = tuple(fields)
        self.as_json = as_json
        decoded = b"%" if url else b""
        if as_json:
            global json_encoder
            import json.encoder as json_encoder

            self.clean = clean_bytes(b'"' + decoded)
            escaped = ", ".join(f'"{name}": %s' for name in fields)
            # The domain is never None, so its quotes can stand in the template.
            plain = ", ".join(
                f'"{name}": "%s"' if name == "domain" else f'"{name}": %s' for name in fields
            )
            self.plain_template = "{" + plain + "}"
            self.escaped_template = "{" + escaped + "}"
        else:
            self.clean = clean_bytes((b" " if "privateparts" in fields else b"") + decoded)

    def needs_escaping(self, raw: bytes) -> bool:
        """Whether a block of domains whose UTF-8 is `raw` may hold a value to escape."""
        return bool(raw.translate(None, self.clean))

    def header(self) -> str:
        return "\t".join(self.fields) + "\n"

    def text(self, columns: list[list[Any]], plain: bool) -> str:
        """The lines of a block; `plain` says that no value needs escaping."""
        if not columns or not columns[0]:
            return ""
        if self.as_json:
            if plain:
                texts = [self.plain_json(name, column) for name, column in self.named(columns)]
                template = self.plain_template
            else:
                texts = [[json_value(value) for value in column] for column in columns]
                template = self.escaped_template
            return "\n".join(map(template.__mod__, zip(*texts))) + "\n"
        if plain:
            return join_rows([self.plain_tsv(name, column) for name, column in self.named(columns)])
        return join_rows([[tsv_value(value) for value in column] for column in columns])

    def named(self, columns: list[list[Any]]) -> zip[tuple[str, list[Any]]]:
        return zip(self.fields, columns)

    @staticmethod
    def plain_tsv(name: str, column: list[Any]) -> list[str]:
        if name == "domain":
            return column
        if name in BOOL_FIELDS:
            return ["true" if value else "false" for value in column]
        if name == "privateparts":
            return ["" if parts is None else " ".join(parts) for parts in column]
        return ["" if value is None else value for value in column]

    @staticmethod
    def plain_json(name: str, column: list[Any]) -> list[str]:
        if name == "domain":
            return column
        if name in BOOL_FIELDS:
            return ["true" if value else "false" for value in column]
        if name == "privateparts":
            return [
                "null" if parts is None else '["' + '", "'.join(parts) + '"]' if parts else "[]"
                for parts in column
            ]
        return ["null" if value is None else f'"{value}"' for value in column]
