"""atheris over the six functions of domainsuffix._lookup: arbitrary argument shapes, types and
keyword names.

Each input makes one call with a random number of positional arguments and random keywords, the
values drawn from plain Python types. The call must either answer with a value of the function's
result type or raise what a model of the binding and conversion rules predicts: TypeError,
UnicodeEncodeError or OverflowError, with the note naming the argument that failed. Whenever the
domain is a readable str, the six answers for that domain and switch setting must also agree.

    python fuzz/python/fuzz_calls.py [libFuzzer flags] [CORPUS_DIR | FILE ...]

bash fuzz/run.sh calls SECONDS runs it with the working corpus under build/.
"""

from __future__ import annotations

import importlib.util
import os
import sys
from pathlib import Path

import atheris


def load_lookup():
    """The installed module, or the shared object that DOMAINSUFFIX_LOOKUP_SO names (a build with
    -fsanitize=fuzzer-no-link, so that libFuzzer sees its branches too)."""
    path = os.environ.get("DOMAINSUFFIX_LOOKUP_SO")
    if not path:
        from domainsuffix import _lookup as installed

        return installed
    located = importlib.util.spec_from_file_location("_lookup", path)
    assert located is not None and located.loader is not None
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return module


with atheris.instrument_imports():
    _lookup = load_lookup()

FUNCTIONS = {
    "publicsuffix": (("domain",), ("accept_unknown", "icann_only", "keep_case")),
    "privatesuffix": (("domain",), ("accept_unknown", "icann_only", "keep_case")),
    "is_public": (("domain",), ("accept_unknown", "icann_only")),
    "is_private": (("domain",), ("accept_unknown", "icann_only")),
    "privateparts": (("domain",), ("accept_unknown", "icann_only", "keep_case")),
    "subdomain": (("domain", "depth"), ("accept_unknown", "icann_only", "keep_case")),
}
FUNCTION_NAMES = list(FUNCTIONS)
ALL_PARAMETERS = ["domain", "depth", "accept_unknown", "icann_only", "keep_case"]
DOCUMENTED = (TypeError, UnicodeEncodeError, OverflowError)
MAX_DEPTH = 2**64 - 1

LIST_PATH = Path(__file__).resolve().parents[2] / "tools" / "table_gen" / "public_suffix_list.dat"


def list_names() -> list[str]:
    names = []
    for line in LIST_PATH.read_text(encoding="utf-8").splitlines():
        rule = line.strip().split(" ")[0]
        if rule and not rule.startswith("//"):
            names.append(rule.lstrip("!").removeprefix("*."))
    return names


NAMES = list_names()
# Characters whose lowering changes length, needs context or looks like a separator.
ODD_CHARACTERS = list("\u0130\u212a\u2126\u023a\u03a3\u0345\u02b0'\u3002\uff0e\u00c9\u00df\x00 *!_")


class Text(str):
    def __str__(self) -> str:  # never consulted: the object's own data is used
        return "subclass.example"


class Number(int):
    pass


class Index:
    def __init__(self, value: object) -> None:
        self.value = value

    def __index__(self):
        return self.value


class Truthy:
    def __bool__(self) -> bool:
        return True


def draw_domain(data: atheris.FuzzedDataProvider) -> str:
    shape = data.ConsumeIntInRange(0, 5)
    if shape == 0:
        return data.ConsumeUnicodeNoSurrogates(data.ConsumeIntInRange(0, 40))
    if shape == 1:
        return data.ConsumeUnicode(data.ConsumeIntInRange(0, 20))  # may hold lone surrogates
    labels = [data.PickValueInList(NAMES)]
    for _ in range(data.ConsumeIntInRange(0, 3)):
        if data.ConsumeBool():
            labels.insert(0, data.ConsumeUnicodeNoSurrogates(data.ConsumeIntInRange(0, 6)))
        else:
            labels.insert(0, data.PickValueInList(ODD_CHARACTERS) + "x")
    text = ".".join(labels)
    if data.ConsumeBool():
        text = "".join(c.upper() if data.ConsumeBool() else c for c in text)
    return text + "." * data.ConsumeIntInRange(0, 2)


def draw_value(data: atheris.FuzzedDataProvider) -> object:
    kind = data.ConsumeIntInRange(0, 16)
    if kind <= 3:
        return draw_domain(data)
    if kind <= 6:
        return data.ConsumeBool()
    if kind == 7:
        return data.ConsumeIntInRange(0, 8)
    if kind == 8:
        return data.PickValueInList([-1, 2**64, 2**64 - 1, 2**63, -(2**70), 2**200])
    if kind == 9:
        return None
    if kind == 10:
        return Text(draw_domain(data))
    if kind == 11:
        return Number(data.ConsumeIntInRange(-2, 5))
    if kind == 12:
        return Index(data.PickValueInList([0, 1, 3, -1, 2**64, "1", 1.0]))
    if kind == 13:
        return draw_domain(data).encode("utf-8", "surrogatepass")
    if kind == 14:
        return data.PickValueInList([1.0, float("nan"), 0j, [], (), {}, bytearray(b"x")])
    if kind == 15:
        return Truthy()
    return object()


def draw_keyword(data: atheris.FuzzedDataProvider) -> str:
    if data.ConsumeIntInRange(0, 4) > 0:
        return data.PickValueInList(ALL_PARAMETERS)
    return data.ConsumeUnicode(data.ConsumeIntInRange(0, 12))


# ---- the model of binding and conversion ------------------------------------------------------


def expected_failure(function: str, args: tuple, kwargs: dict) -> tuple[type, str | None] | None:
    """The exception type and the note (None: no note) that the call must raise, or None when it
    must answer."""
    positional, keyword_only = FUNCTIONS[function]
    if len(args) > len(positional):
        return TypeError, None
    slots = dict(zip(positional, args))
    for name in kwargs:
        if name not in positional + keyword_only or name in slots:
            return TypeError, None
        slots[name] = kwargs[name]
    if any(name not in slots for name in positional):
        return TypeError, None
    domain = slots["domain"]
    if not isinstance(domain, str):
        return TypeError, "domain"
    try:
        domain.encode("utf-8")
    except UnicodeEncodeError:
        return UnicodeEncodeError, "domain"
    if function == "subdomain":
        failure = depth_failure(slots["depth"])
        if failure is not None:
            return failure, "depth"
    for name in keyword_only:
        if name in slots and type(slots[name]) is not bool:
            return TypeError, name
    return None


def depth_failure(depth: object) -> type | None:
    if isinstance(depth, int):
        value = int(depth)
    else:
        try:
            value = depth.__index__()  # type: ignore[attr-defined]
        except (AttributeError, TypeError):
            return TypeError
        if not isinstance(value, int):
            return TypeError
    return None if 0 <= value <= MAX_DEPTH else OverflowError


# ---- answers ----------------------------------------------------------------------------------


def stripped(domain: str) -> str:
    return domain[:-1] if domain.endswith(".") else domain


def readable(domain: str) -> bool:
    text = stripped(domain)
    return text != "" and "" not in text.split(".")


def is_tail(text: str, tail: str) -> bool:
    return text == tail or text.endswith("." + tail)


def check_result(function: str, result: object) -> None:
    if function in ("is_public", "is_private"):
        assert result is True or result is False, result
    elif function == "privateparts":
        assert result is None or (
            type(result) is tuple and result and all(type(part) is str for part in result)
        ), result
    else:
        assert result is None or type(result) is str, result


def check_relations(domain: str, switches: dict[str, bool]) -> None:
    """The six answers for one readable-or-not domain and one setting of the switches."""
    match = {k: v for k, v in switches.items() if k != "keep_case"}
    keep_case = switches.get("keep_case", False)
    public = _lookup.publicsuffix(domain, **switches)
    private = _lookup.privatesuffix(domain, **switches)
    parts = _lookup.privateparts(domain, **switches)
    is_public = _lookup.is_public(domain, **match)
    is_private = _lookup.is_private(domain, **match)
    lowered_public = _lookup.publicsuffix(domain, **match)

    if not readable(domain):
        assert (public, private, parts, is_public, is_private) == (None, None, None, False, False)
        assert _lookup.subdomain(domain, 0, **switches) is None
        return
    n = stripped(domain).count(".") + 1
    assert not (is_public and is_private)
    assert is_private == (private is not None)
    assert (parts is None) == (private is None)
    # Dots pass through lowering one for one, so label counts compare across both forms.
    assert is_public == (lowered_public is not None and lowered_public.count(".") + 1 == n)
    for answer in (public, private):
        assert answer is None or (answer and not answer.endswith("."))
        # A new str, though the interpreter hands out its own cached one-character strings.
        assert answer is None or answer is not domain or len(answer) == 1
    if keep_case:
        for answer in (public, private):
            assert answer is None or is_tail(stripped(domain), answer)
    if domain.isascii():
        lowered = stripped(domain).lower()
        assert lowered_public is None or is_tail(lowered, lowered_public)
        assert is_public == (lowered_public == lowered)
    if private is None:
        assert _lookup.subdomain(domain, 0, **switches) is None
        return
    assert public is not None and private.endswith("." + public)
    assert parts[-1] == private
    whole = ".".join(parts)
    assert whole.count(".") + 1 == n
    if keep_case:
        assert whole == stripped(domain)
    elif domain.isascii():
        assert whole == stripped(domain).lower()
    s = len(parts) - 1
    assert _lookup.subdomain(domain, 0, **switches) == private
    assert _lookup.subdomain(domain, s, **switches) == whole
    assert _lookup.subdomain(domain, s + 1, **switches) is None
    assert _lookup.subdomain(domain, MAX_DEPTH, **switches) is None
    # accept_unknown only decides domains that no rule covers.
    if not switches.get("accept_unknown", True):
        assert public == _lookup.publicsuffix(domain, **{**switches, "accept_unknown": True})


def test_one_input(data_bytes: bytes) -> None:
    data = atheris.FuzzedDataProvider(data_bytes)
    function = data.PickValueInList(FUNCTION_NAMES)
    args = tuple(draw_value(data) for _ in range(data.ConsumeIntInRange(0, 3)))
    kwargs = {draw_keyword(data): draw_value(data) for _ in range(data.ConsumeIntInRange(0, 4))}

    expected = expected_failure(function, args, kwargs)
    try:
        result = getattr(_lookup, function)(*args, **kwargs)
    except DOCUMENTED as error:
        notes = getattr(error, "__notes__", [])
        assert expected is not None, (function, args, kwargs, error)
        assert type(error) is expected[0], (function, args, kwargs, error, expected)
        want = [] if expected[1] is None else [f"while processing '{expected[1]}'"]
        assert notes == want, (function, args, kwargs, notes, want)
        return
    assert expected is None, (function, args, kwargs, expected)
    check_result(function, result)

    positional, keyword_only = FUNCTIONS[function]
    bound = dict(zip(positional, args)) | kwargs
    switches = {k: bound[k] for k in ("accept_unknown", "icann_only", "keep_case") if k in bound}
    check_relations(bound["domain"], {k: v for k, v in switches.items()})


def main() -> None:
    # Coverage of this file's own branches (argument shapes, model outcomes) guides the search;
    # the module itself gives coverage only when built with -fsanitize=fuzzer-no-link.
    atheris.instrument_all()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
