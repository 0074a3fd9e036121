"""The command line's answers as its Python path wrote them before the lines went native: the
blocks decoded and split in Python, answered by the batch functions and formatted by
domainsuffix._cli_format. Kept as the reference that the native path must equal byte for byte."""

from __future__ import annotations

from domainsuffix import _cli_format
from domainsuffix.cli import DEFAULT_FIELDS

# The block size of that path.
BLOCK_BYTES = 1 << 16


def decode(data: bytes, name: str, lines_before: int, errors: list[str]) -> tuple[list[str], bytes, int]:
    """The domains of the lines in `data`, each ended by LF but perhaps the last, their UTF-8
    and the number of lines read; a line that is not UTF-8 is reported to `errors`."""
    if b"\r" in data:
        data = data.replace(b"\r\n", b"\n")
    ended = data.endswith(b"\n")
    try:
        domains = data.decode("utf-8").split("\n")
        lines = len(domains)
    except UnicodeDecodeError:
        domains = []
        raws = data.split(b"\n")
        lines = len(raws)
        for number, raw in enumerate(raws, lines_before + 1):
            try:
                domains.append(raw.decode("utf-8"))
            except UnicodeDecodeError as error:
                errors.append(f"{name}:{number}: not valid UTF-8 at byte {error.start + 1}; skipped\n")
    if ended:
        domains.pop()
        lines -= 1
    return domains, data, lines


def blocks(data: bytes):
    """The reads of a file of `data`, as that path cut it: up to each read's last LF."""
    pending: list[bytes] = []
    for start in range(0, len(data), BLOCK_BYTES):
        chunk = data[start : start + BLOCK_BYTES]
        end = chunk.rfind(b"\n") + 1
        if end == 0:
            pending.append(chunk)
            continue
        pending.append(chunk[:end])
        yield b"".join(pending)
        pending = [chunk[end:]] if end < len(chunk) else []
    if pending:
        yield b"".join(pending)


def reference_run(
    data: bytes,
    name: str,
    fields: tuple[str, ...] | None = None,
    *,
    as_json: bool = False,
    header: bool = False,
    depth: int = 0,
    accept_unknown: bool = True,
    icann_only: bool = False,
    keep_case: bool = False,
    url: bool = False,
) -> tuple[bytes, bytes, int]:
    """(standard output, standard error, exit status) of `-f name` over a file of `data`."""
    fields = fields or DEFAULT_FIELDS
    columns = _cli_format.answerer(
        fields, depth=depth, accept_unknown=accept_unknown, icann_only=icann_only,
        keep_case=keep_case, url=url,
    )
    formatter = _cli_format.Formatter(fields, as_json, url=url)
    out: list[bytes] = []
    errors: list[str] = []
    if header:
        out.append(formatter.header().encode("utf-8"))
    lines_before = 0
    for piece in blocks(data):
        domains, raw, lines = decode(piece, name, lines_before, errors)
        lines_before += lines
        if domains:
            plain = not formatter.needs_escaping(raw)
            out.append(formatter.text(columns(domains), plain).encode("utf-8"))
    return b"".join(out), "".join(errors).encode("utf-8"), 1 if errors else 0
