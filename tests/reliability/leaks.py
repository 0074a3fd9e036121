"""Leak check of domainsuffix._lookup and domainsuffix._extras: every function, with good arguments
and with the arguments of every error path of the call handling and of the batch loops, called many
times over.

For each case it prints how much the process's malloc heap (glibc mallinfo2: the module's own
allocations and the interpreter's large ones) and the memory that tracemalloc traces (the
interpreter's object allocator) grew across its calls, and whether the reference counts of None,
True, False, of the argument objects and of the items of argument lists and tuples changed. A call
that leaks even a few bytes or one reference shows up as growth proportional to the number of
calls; without a leak every figure is flat within noise.

    python tests/reliability/leaks.py                 # 1,000,000 calls of each function
    python tests/reliability/leaks.py --calls 200000  # fewer
    python tests/reliability/leaks.py --ci            # bounded run; exit 1 when anything grew

Run it against a build without AddressSanitizer: the sanitizer's quarantine holds freed memory
back on purpose, so its heap never looks flat.
"""

from __future__ import annotations

import argparse
import ctypes
import functools
import gc
import operator
import signal
import sys
import time
import tracemalloc
from dataclasses import dataclass, field
from typing import Any, Callable

import pickle
from pathlib import Path

from domainsuffix import BUILTIN, SuffixList, _extras, _lookup, arrow

LIST_PATH = Path(__file__).resolve().parents[2] / "tools" / "table_gen" / "public_suffix_list.dat"
SMALL_LIST = (
    "// ===BEGIN ICANN DOMAINS===\ncom\nuk\nco.uk\n*.ck\n!www.ck\nрф\n// ===END ICANN DOMAINS===\n"
    "// ===BEGIN PRIVATE DOMAINS===\nblogspot.com\n// ===END PRIVATE DOMAINS===\n"
)
# Lists the cases build, query and drop: "lists.NAME.ATTRIBUTE" names one's method.
LISTS: dict[str, object] = {"SuffixList": SuffixList, "BUILTIN": BUILTIN}


def pickled_again(listed: object) -> object:
    return pickle.loads(pickle.dumps(listed))

# Generous bounds for --ci. A leak of one byte per call over the calls of one case (tens of
# thousands) exceeds the heap bound; one leaked object per call exceeds the traced bound many times.
MAX_HEAP_GROWTH = 64 * 1024  # bytes, per case
MAX_TRACED_GROWTH = 4 * 1024  # bytes, per case
# The interpreter's own bookkeeping moves these by about ten; one leaked reference per call moves
# them by the thousands.
MAX_SINGLETON_DRIFT = 1000  # references to None, True or False, over the whole run
MAX_RSS_GROWTH = 16 * 1024 * 1024  # bytes, over the whole run
TRACED_CALLS = 2_000  # calls per case under tracemalloc, which is slow
WARM_UP_CALLS = 1_000
SIGNAL_CHECK_INTERVAL = 4096  # items between a batch's checks for pending signals (batch.h)
CI_CALLS = 250_000  # calls per function under --ci


class _Mallinfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost",
        )
    ]


_libc = ctypes.CDLL(None)
_mallinfo2 = getattr(_libc, "mallinfo2", None)
if _mallinfo2 is not None:
    _mallinfo2.restype = _Mallinfo2


def heap_in_use() -> int:
    """Bytes that malloc has handed out and not had back, mmapped blocks included."""
    if _mallinfo2 is None:
        return 0
    info = _mallinfo2()
    return info.uordblks + info.hblkhd


def resident_bytes() -> int:
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * 4096


# ---- the calls -------------------------------------------------------------------------------


class Text(str):
    pass


class Index:
    def __init__(self, value: object) -> None:
        self.value = value

    def __index__(self) -> Any:
        return self.value


class BrokenIndex:
    def __index__(self) -> int:
        raise ValueError("no index")


def _refuse(self: object) -> bool:
    raise RuntimeError("no truth value")


# Looks like a numpy boolean to the switch conversion (module "numpy", name "bool_"), but its
# __bool__ fails: the conversion must pass that exception on, with its note, and keep nothing.
FailingNumpyBool = type("bool_", (), {"__module__": "numpy", "__bool__": _refuse})


def runtime_name(*parts: str) -> str:
    """A keyword name equal to a parameter's, but a different, non-interned object."""
    return "".join(parts)


class RefusingIterable:
    def __iter__(self) -> Any:
        raise ValueError("no iterator")


class Listed(list):
    """Not an exact list, so a batch takes it through the iterator protocol."""


class Interrupted(Exception):
    pass


def interrupt(signum: int, frame: object) -> None:
    raise Interrupted


# libc's raise() through ctypes leaves the signal pending without handling it.
raise_interrupt = functools.partial(getattr(_libc, "raise"), int(signal.SIGUSR1))


@dataclass(frozen=True)
class Fresh:
    """An argument made anew for each call, as a generator is used up by one. The reference check
    watches `source`, what it is made from."""

    make: Callable[[], object]
    source: object


def generated(items: list) -> Fresh:
    return Fresh(lambda: (item for item in items), items)


def failing_after(items: list, count: int) -> Fresh:
    def generate() -> Any:
        yield from items[:count]
        raise LookupError("from the iterator")

    return Fresh(generate, items)


def shrinking(items: list) -> Callable[[], None]:
    """Arms the next collection to take the last item off `items`: privateparts_many's tuples
    start that collection in the middle of the batch, which must then see the size change. The
    item goes back before the next call."""
    taken: list = []
    threshold = gc.get_threshold()

    def shrink(phase: str, info: dict) -> None:
        if phase == "start":
            gc.callbacks.remove(shrink)
            gc.set_threshold(*threshold)
            taken.append(items.pop())

    def arm() -> None:
        if taken:
            items.append(taken.pop())
        gc.collect(0)  # so that the collection cannot come before the batch has begun
        if shrink not in gc.callbacks:
            gc.callbacks.append(shrink)
        gc.set_threshold(10)

    return arm


def function_named(name: str) -> Callable[..., object]:
    if name.startswith("lists."):
        _, owner, attribute = name.split(".")
        return getattr(LISTS[owner], attribute)
    if name == "pickled_again":
        return pickled_again
    if name.startswith("arrow."):
        return getattr(arrow, name.removeprefix("arrow."))
    return getattr(_extras, name, None) or getattr(_lookup, name)


@dataclass
class Case:
    function: str
    args: tuple
    kwargs: dict
    expect: type[BaseException] | None  # the exception the call raises, or None for an answer
    label: str
    # Run right before each call with no Python code in between, so that a signal it leaves
    # pending is handled inside the call.
    prepare: Callable[[], object] | None = None
    cost: int = 1  # in calls of an ordinary case; a costly case makes that many times fewer calls
    calls: int = 0
    heap_growth: int = 0
    traced_growth: int = 0
    references_changed: list[str] = field(default_factory=list)

    def call(self) -> Callable[[], object]:
        function, args, kwargs = function_named(self.function), self.args, self.kwargs
        if any(isinstance(argument, Fresh) for argument in args):
            def call() -> object:
                return function(*[a.make() if isinstance(a, Fresh) else a for a in args],
                                **kwargs)
        else:
            call = functools.partial(function, *args, **kwargs)
        if self.prepare is None:
            return call
        steps = (self.prepare, call)
        return lambda: list(map(operator.call, steps))[1]

    def watched(self) -> list[object]:
        """The objects whose reference counts must come back: the arguments, and the items of
        the lists and tuples among them."""
        found = []
        for argument in [*self.args, *self.kwargs.values()]:
            if isinstance(argument, Fresh):
                argument = argument.source
            found.append(argument)
            if isinstance(argument, (list, tuple)):
                found += argument
        return found

    def scaled(self, calls: int) -> int:
        return max(1, calls // self.cost)


def call_cases() -> list[Case]:
    cases: list[Case] = []

    def add(function: str, label: str, *args: object, expect: Any = None,
            prepare: Callable[[], object] | None = None, cost: int = 1, **kwargs: Any) -> None:
        cases.append(Case(function, args, kwargs, expect, label, prepare, cost))

    text_functions = ["publicsuffix", "privatesuffix", "privateparts"]
    predicates = ["is_public", "is_private"]
    without_keep_case = predicates + ["explain"]
    long_domain = "a." * 300 + "example.co.uk"  # lowered on the heap, not in the record
    growing = "\u0130" * 200 + ".example.com"  # lowering lengthens it past the first allocation
    for name in text_functions + predicates + ["subdomain", "explain"]:
        lead: tuple = (1,) if name == "subdomain" else ()

        def good(label: str, domain: object, **kwargs: Any) -> None:
            add(name, label, domain, *lead, **kwargs)

        def bad(label: str, expect: type, *args: object, **kwargs: Any) -> None:
            add(name, label, *args, expect=expect, **kwargs)

        # Answers: plain, case-keeping, unicode, unlisted, invalid, long.
        good("ascii", "www.Example.co.uk")
        good("trailing dot", "a.b.example.co.uk.")
        good("unicode", "WWW.\u0411\u0418\u0417.\u0420\u0423\u0421")
        good("unlisted, strict", "example.test", accept_unknown=False, icann_only=True)
        good("invalid", "example..com")
        good("empty", "")
        good("heap lowering", long_domain)
        good("growing lowering", growing)
        good("str subclass", Text("www.example.co.uk"))
        good("keyword domain, non-interned switch", "example.co.uk",
             **{runtime_name("accept", "_unknown"): True})
        if name != "subdomain":
            add(name, "domain by keyword", domain="www.example.co.uk")
        if name not in without_keep_case:
            good("keep_case", "WWW.Example.CO.UK", keep_case=True)
            good("keep_case, kelvin sign", "www.example.co.u\u212a", keep_case=True)
        try:
            import numpy

            good("numpy switch", "example.co.uk", icann_only=numpy.bool_(True))
        except ImportError:
            pass

        # Binding errors.
        bad("too many positional", TypeError, "a.com", *lead, True)
        bad("unexpected keyword", TypeError, "a.com", *lead, keep_cases=True)
        bad("unexpected surrogate keyword", TypeError, "a.com", *lead, **{"\udcff": True})
        bad("multiple values", TypeError, "a.com", *lead, domain="b.com")
        bad("missing", TypeError)
        if name in without_keep_case:
            bad("keep_case not a parameter", TypeError, "a.com", keep_case=True)
        # Conversion errors, each with its note.
        bad("domain None", TypeError, None, *lead)
        bad("domain bytes", TypeError, b"example.com", *lead)
        bad("domain surrogate", UnicodeEncodeError, "ex\ud800ample.com", *lead)
        bad("switch int", TypeError, "a.com", *lead, accept_unknown=1)
        bad("switch None", TypeError, "a.com", *lead, icann_only=None)
        bad("switch failing numpy bool", RuntimeError, "a.com", *lead,
            accept_unknown=FailingNumpyBool())

    # depth, subdomain only.
    add("subdomain", "depth by keyword", depth=0, domain="www.example.co.uk")
    add("subdomain", "depth max", "www.example.co.uk", 2**64 - 1)
    add("subdomain", "depth __index__", "www.example.co.uk", Index(1))
    add("subdomain", "depth missing", "www.example.co.uk", expect=TypeError)
    add("subdomain", "depth negative", "a.b.com", -1, expect=OverflowError)
    add("subdomain", "depth 2**64", "a.b.com", 2**64, expect=OverflowError)
    add("subdomain", "depth float", "a.b.com", 1.0, expect=TypeError)
    add("subdomain", "depth str", "a.b.com", "1", expect=TypeError)
    add("subdomain", "depth __index__ not int", "a.b.com", Index(1.5), expect=TypeError)
    add("subdomain", "depth __index__ raises", "a.b.com", BrokenIndex(), expect=ValueError)

    # explain's other records: the section and kind of each rule.
    add("explain", "wildcard", "www.x.kawasaki.jp")
    add("explain", "exception", "www.city.kawasaki.jp")
    add("explain", "private section", "www.forgot.her.name")

    # The batch functions. Each item goes its own way: ASCII read in place, lowered, on the heap
    # (in few labels, or privateparts' answer would be most of the work).
    heap_domain = ("x" * 60 + ".") * 5 + "example.co.uk"
    items = ["www.Example.co.uk", "a.b.example.co.uk.", "WWW.\u0411\u0418\u0417.\u0420\u0423\u0421",
             "example.test", "example..com", "", heap_domain, growing, Text("www.example.co.uk"),
             "www.example.co.u\u212a", "x.kawasaki.jp", "city.kawasaki.jp", "www.forgot.her.name",
             "co.uk"]
    # URLs: hosts among paths, ports and userinfo; addresses and no host answer None or False.
    urls = [f"https://user@{item}:8080/p?q#f" for item in items if isinstance(item, str)]
    urls += ["http://[2001:db8::1]/", "192.0.2.1:80", "http:///x", "example.com:x", "//Example.com"]
    long_list = [f"www.example{i % 100}.co.uk" for i in range(SIGNAL_CHECK_INTERVAL + 4)]
    # A call answers up to len(items) of them, the work of a few ordinary calls. At half the calls
    # one leaked block or object per call still exceeds the bounds.
    batch_cost = 2
    for name in [f"{function}_many" for function in text_functions + predicates + ["subdomain"]]:
        lead = (1,) if name == "subdomain_many" else ()
        keep_case = name not in ("is_public_many", "is_private_many")

        def good_batch(label: str, domains: object, **kwargs: Any) -> None:
            add(name, label, domains, *lead, cost=batch_cost, **kwargs)

        def bad_batch(label: str, expect: type, *args: object, **kwargs: Any) -> None:
            add(name, label, *args, expect=expect, cost=batch_cost, **kwargs)

        good_batch("list", list(items))
        good_batch("tuple", tuple(items))
        good_batch("generator", generated(list(items)))
        good_batch("list subclass", Listed(items))
        good_batch("empty list", [])
        good_batch("accept_unknown", list(items), accept_unknown=False)
        good_batch("icann_only", tuple(items), icann_only=True)
        if keep_case:
            good_batch("keep_case", list(items), keep_case=True)
            good_batch("keep_case, generator", generated(list(items)), keep_case=True)
        good_batch("non-interned switch", list(items), **{runtime_name("icann", "_only"): True})
        good_batch("url", list(urls), url=True)
        good_batch("url, generator", generated(list(urls)), url=True)
        if keep_case:
            good_batch("url, keep_case", tuple(urls), url=True, keep_case=True)
        bad_batch("url int", TypeError, list(urls), *lead, url=1)
        if name != "subdomain_many":
            add(name, "domains by keyword", domains=list(items), cost=batch_cost)
        try:
            import numpy

            good_batch("numpy switch", list(items), accept_unknown=numpy.bool_(False))
        except ImportError:
            pass

        # Binding errors.
        bad_batch("too many positional", TypeError, [], *lead, True)
        bad_batch("unexpected keyword", TypeError, [], *lead, keep_cases=True)
        bad_batch("unexpected surrogate keyword", TypeError, [], *lead, **{"\udcff": True})
        bad_batch("multiple values", TypeError, [], *lead, domains=[])
        bad_batch("missing", TypeError)
        if not keep_case:
            bad_batch("keep_case not a parameter", TypeError, [], keep_case=True)
        # domains that are no iterable of domains, or whose iterator fails.
        bad_batch("domains str", TypeError, "www.example.co.uk", *lead)
        bad_batch("domains str subclass", TypeError, Text("www.example.co.uk"), *lead)
        bad_batch("domains int", TypeError, 5, *lead)
        bad_batch("domains __iter__ raises", ValueError, RefusingIterable(), *lead)
        bad_batch("generator raises at 5", LookupError, failing_after(list(items), 5), *lead)
        # An item that fails, first, middle and last, in each kind of input: the answers so far
        # are dropped.
        for position, item in [(0, 7), (len(items) // 2, None), (len(items) - 1, b"example.com")]:
            for kind, make in [("list", list), ("tuple", tuple), ("generator", generated)]:
                wrong = list(items)
                wrong[position] = item
                bad_batch(f"{type(item).__name__} item {position}, {kind}", TypeError,
                          make(wrong), *lead)
                wrong = list(items)
                wrong[position] = "ex\ud800ample.com"
                bad_batch(f"surrogate item {position}, {kind}", UnicodeEncodeError, make(wrong),
                          *lead)
        # Switches, converted once before the items.
        bad_batch("switch int", TypeError, list(items), *lead, accept_unknown=1)
        bad_batch("switch None", TypeError, list(items), *lead, icann_only=None)
        bad_batch("switch failing numpy bool", RuntimeError, list(items), *lead,
                  icann_only=FailingNumpyBool())

    # Hosts of URLs: every kind of answer, and the refusals of a text that is no str.
    for name in ("hostname", "is_ip"):
        for label, text in [
            ("url", "https://user@www.Example.co.uk:8080/a?b#c"),
            ("whole text", "www.example.co.uk"),
            ("ipv6", "http://[2001:db8::1]:80/"),
            ("ipv4", "192.0.2.1:80"),
            ("no host", "http:///path"),
            ("unicode", "http://b\u00fccher.example/"),
            ("str subclass", Text("http://www.example.co.uk/")),
        ]:
            add(name, label, text)
        add(name, "int", 5, expect=TypeError)
        add(name, "bytes", b"http://example.com/", expect=TypeError)
        add(name, "surrogate", "http://ex\ud800ample.com/", expect=UnicodeEncodeError)
        add(name, "no argument", expect=TypeError)
    add("explain", "url", "https://www.Example.co.uk/x", url=True)
    add("explain", "url, ip host", "http://192.0.2.1/", url=True)
    add("explain", "url int", "https://www.Example.co.uk/x", url=1, expect=TypeError)

    # depth, subdomain_many only.
    for label, domains, depth, expect in [
        ("depth 0", list(items), 0, None),
        ("depth max", list(items), 2**64 - 1, None),
        ("depth __index__", tuple(items), Index(2), None),
        ("depth negative", list(items), -1, OverflowError),
        ("depth 2**64", list(items), 2**64, OverflowError),
        ("depth float", list(items), 1.0, TypeError),
        ("depth str", list(items), "1", TypeError),
        ("depth __index__ not int", list(items), Index(1.5), TypeError),
        ("depth __index__ raises", list(items), BrokenIndex(), ValueError),
    ]:
        add("subdomain_many", label, domains, depth, expect=expect, cost=batch_cost)
    add("subdomain_many", "depth by keyword", depth=1, domains=list(items), cost=batch_cost)
    add("subdomain_many", "depth missing", list(items), expect=TypeError, cost=batch_cost)

    # Python code in the middle of a batch of a list: a collection that shrinks the list, and a
    # signal handler that raises. Both come only after thousands of items on some interpreters,
    # so the list is long and the cases make fewer calls.
    shrunk = list(long_list)
    add("privateparts_many", "list shrinks during the batch", shrunk, expect=RuntimeError,
        prepare=shrinking(shrunk), cost=20)
    # The item after the first check would fail: a handler that did not run inside the batch
    # makes that TypeError the outcome.
    signal.signal(signal.SIGUSR1, interrupt)
    add("privatesuffix_many", "signal handler raises", long_list[:SIGNAL_CHECK_INTERVAL] + [None],
        expect=Interrupted, prepare=raise_interrupt, cost=20)
    column_cases(add)
    list_cases(add)
    return cases


def list_cases(add: Callable[..., None]) -> None:
    """Lists built and dropped, good and bad, and answers through them."""
    small = SuffixList.from_text(SMALL_LIST, extra=["corp.example.com"])
    LISTS["small"] = small
    add("lists.SuffixList.from_text", "small list", SMALL_LIST, cost=5)
    add("lists.SuffixList.from_text", "bytes, extra rules in icann", SMALL_LIST.encode(),
        extra=["corp.example.com", "*.dev.example.com"], section="icann", cost=5)
    add("lists.SuffixList.from_text", "full list", LIST_PATH.read_bytes(), cost=2000)
    add("lists.SuffixList.from_file", "full list file", LIST_PATH, cost=2000)
    add("lists.SuffixList.from_file", "missing file", LIST_PATH.with_name("missing.dat"),
        expect=FileNotFoundError, cost=5)
    add("lists.SuffixList.from_text", "bad line", SMALL_LIST.replace("co.uk", "co..uk"),
        expect=ValueError, cost=5)
    add("lists.SuffixList.from_text", "bad extra rule", SMALL_LIST, extra=["ok.com", "a..b"],
        expect=ValueError, cost=5)
    add("lists.SuffixList.from_text", "extra not str", SMALL_LIST, extra=["ok.com", 1],
        expect=TypeError, cost=5)
    add("lists.SuffixList.from_text", "bad section", SMALL_LIST, section="public",
        expect=ValueError, cost=5)
    add("lists.small.extended", "extended", ["x.example.com"], cost=5)
    add("lists.BUILTIN.extended", "built-in list extended", ["x.example.com"], cost=2000)
    add("pickled_again", "pickle round trip", small, cost=5)
    add("pickled_again", "built-in list by reference", BUILTIN)
    add("lists.small.privatesuffix", "method", "a.b.corp.example.com")
    add("lists.small.privateparts", "method, keep_case", "A.B.Corp.Example.com", keep_case=True)
    add("lists.small.explain", "method", "a.www.ck")
    add("lists.small.publicsuffix", "method, bad switch", "a.com", icann_only=1, expect=TypeError)
    add("lists.small.privateparts_many", "batch method", ["a.b.corp.example.com", "x.ck"] * 50,
        cost=10)
    add("privatesuffix_many", "suffixes=", ["a.b.corp.example.com", "x.ck"] * 50, suffixes=small,
        cost=10)
    add("privatesuffix_many", "suffixes= wrong type", ["a.com"], suffixes="list", expect=TypeError)
    add("explain", "suffixes=", "a.b.corp.example.com", suffixes=small)
    import pyarrow

    column = pyarrow.array([None, "a.b.corp.example.com", "x.y.ck"] * 100)
    add("arrow.privatesuffix", "suffixes=", column, suffixes=small, cost=20)
    add("arrow.privateparts", "suffixes=, four threads", pyarrow.chunked_array([column] * 50),
        suffixes=small, threads=4, cost=200)


def column_cases(add: Callable[..., None]) -> None:
    """domainsuffix.arrow over pyarrow columns: every answer type, streams, threads, and the
    refusals; each call's answers are exported to pyarrow and dropped again."""
    import pyarrow

    names = [None if i % 9 == 0 else f"host{i}.Example.co.uk" for i in range(200)]
    names += ["\u0130stanbul.com.tr", "a..b", "", "x." * 200 + "ck"]
    array = pyarrow.array(names)
    chunked = pyarrow.chunked_array([array, array.slice(7), array.slice(0, 0)])
    views = array.cast(pyarrow.string_view())
    not_utf8 = pyarrow.array([b"a.com", b"caf\xe9.com"], pyarrow.binary()).view(pyarrow.string())
    for name in ("publicsuffix", "privatesuffix", "privateparts", "is_public", "is_private"):
        function = f"arrow.{name}"
        add(function, "array", array, cost=20)
        add(function, "chunked", chunked, cost=40)
        add(function, "string_view", views, cost=20)
    # Blocks answered on several threads and joined.
    long_column = pyarrow.chunked_array([array] * 200)
    add("arrow.privateparts", "several blocks, four threads", long_column, threads=4, cost=2000)
    add("arrow.privatesuffix", "keep_case", array, keep_case=True, cost=20)
    url_column = pyarrow.array(
        [None if name is None else f"https://{name}:8080/p?q" for name in names]
        + ["http://[::1]/", "http://192.0.2.1/", "http:///x"])
    for name in ("privatesuffix", "privateparts", "is_private"):
        add(f"arrow.{name}", "url", url_column, url=True, cost=20)
    add("arrow.privatesuffix", "url, not UTF-8", not_utf8, url=True, expect=ValueError, cost=20)
    add("arrow.subdomain", "depth 1", array, 1, cost=20)
    add("arrow.subdomain", "depth negative", array, -1, expect=OverflowError, cost=20)
    add("arrow.privatesuffix", "not UTF-8", not_utf8, expect=ValueError, cost=20)
    add("arrow.privatesuffix", "int column", pyarrow.array([1, 2]), expect=TypeError, cost=20)
    add("arrow.privatesuffix", "switch int", array, icann_only=1, expect=TypeError, cost=20)
    add("arrow.privatesuffix", "no Arrow export", names, expect=TypeError, cost=20)


# ---- measuring -------------------------------------------------------------------------------


def run(call: Callable[[], object], times: int, expect: type[BaseException] | None) -> None:
    if expect is None:
        for _ in range(times):
            call()
    else:
        for _ in range(times):
            try:
                call()
            except expect:
                pass


def outcome_of(case: Case) -> str:
    try:
        case.call()()
    except BaseException as error:  # noqa: BLE001 - any outcome is reported, not handled
        return type(error).__name__
    return "answer"


def measure(cases: list[Case], calls_per_function: int) -> float:
    per_function: dict[str, int] = {}
    for case in cases:
        per_function[case.function] = per_function.get(case.function, 0) + 1
    started = time.perf_counter()
    for case in cases:
        case.calls = case.scaled(calls_per_function // per_function[case.function])
        call = case.call()
        # first-use caches: interned names, the numpy probe, the Explanation type
        run(call, case.scaled(WARM_UP_CALLS), case.expect)
        gc.collect()
        arguments = case.watched()
        references = [sys.getrefcount(argument) for argument in arguments]
        heap = heap_in_use()
        run(call, case.calls, case.expect)
        gc.collect()
        case.heap_growth = heap_in_use() - heap
        after = [sys.getrefcount(argument) for argument in arguments]
        case.references_changed = [
            f"{repr(arguments[k])[:32]} {references[k]} -> {after[k]}"
            for k in range(len(arguments))
            if after[k] != references[k]
        ]
        # The counts are ints, often small ones that are themselves being watched.
        del arguments, references, after
    return time.perf_counter() - started


def measure_traced(cases: list[Case]) -> None:
    tracemalloc.start()
    try:
        for case in cases:
            call = case.call()
            run(call, case.scaled(100), case.expect)
            gc.collect()
            before = tracemalloc.get_traced_memory()[0]
            run(call, case.scaled(TRACED_CALLS), case.expect)
            gc.collect()
            case.traced_growth = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=1_000_000, help="calls of each function")
    parser.add_argument("--ci", action="store_true",
                        help=f"{CI_CALLS:,} calls of each function; exit 1 when a figure grew")
    options = parser.parse_args()
    calls = CI_CALLS if options.ci else options.calls

    cases = call_cases()
    wrong_outcomes = {}  # a case that no longer takes the path it is meant to exercise
    for index, case in enumerate(cases):
        outcome = outcome_of(case)
        expected = "answer" if case.expect is None else case.expect.__name__
        if outcome != expected:
            wrong_outcomes[index] = f"{outcome}, expected {expected}"

    gc.collect()
    singletons = {"None": None, "True": True, "False": False}
    singleton_counts = {name: sys.getrefcount(value) for name, value in singletons.items()}
    rss = resident_bytes()
    heap = heap_in_use()
    seconds = measure(cases, calls)
    gc.collect()
    rss_growth = resident_bytes() - rss
    heap_growth = heap_in_use() - heap
    singleton_drift = {
        name: sys.getrefcount(value) - singleton_counts[name] for name, value in singletons.items()
    }
    measure_traced(cases)

    functions = sorted({case.function for case in cases})
    total = sum(case.calls for case in cases)
    print(f"{len(cases)} cases over {len(functions)} functions, {total:,} calls in {seconds:.1f} s "
          f"({seconds / total * 1e9:.0f} ns a call)")
    print(f"resident memory: {rss / 2**20:.1f} MiB before, {(rss + rss_growth) / 2**20:.1f} MiB "
          f"after ({rss_growth / 1024:+.0f} KiB)")
    print(f"malloc heap in use: {heap_growth / 1024:+.1f} KiB over the whole run")
    print("references: " + ", ".join(
        f"{name} {singleton_counts[name]} -> {singleton_counts[name] + drift} ({drift:+d})"
        for name, drift in singleton_drift.items()))
    print(f"{'function':<18} {'case':<40} {'calls':>9} {'heap':>10} {'traced':>10}  arguments")
    for case in cases:
        print(f"{case.function:<18} {case.label:<40} {case.calls:>9,} "
              f"{case.heap_growth:>+10,} {case.traced_growth:>+10,}  "
              f"{'changed: ' + ', '.join(case.references_changed) if case.references_changed else 'same'}")
    print(f"(heap and traced in bytes; traced over {TRACED_CALLS:,} calls of each case, "
          f"fewer for the long lists)")

    failures: dict[int, list[str]] = {}  # by case; -1 for the whole process
    for index, case in enumerate(cases):
        name = f"{case.function} {case.label}"
        found = failures.setdefault(index, [])
        if index in wrong_outcomes:
            found.append(f"{name}: {wrong_outcomes[index]}")
        if case.heap_growth > MAX_HEAP_GROWTH:
            found.append(f"{name}: malloc heap grew {case.heap_growth:,} bytes")
        if case.traced_growth > MAX_TRACED_GROWTH:
            found.append(f"{name}: traced memory grew {case.traced_growth:,} bytes")
        if case.references_changed:
            found.append(f"{name}: references to its arguments changed")
    whole = failures.setdefault(-1, [])
    whole += [f"references to {name} drifted by {drift:+d}"
              for name, drift in singleton_drift.items() if abs(drift) > MAX_SINGLETON_DRIFT]
    if rss_growth > MAX_RSS_GROWTH:
        whole.append(f"resident memory grew {rss_growth / 2**20:.1f} MiB")
    for messages in failures.values():
        for message in messages:
            print("LEAK CHECK FAILED: " + message)
    failed = sum(1 for messages in failures.values() if messages)
    # One verdict per case and one for the process as a whole.
    print(f"leaks: {len(failures) - failed} passed, {failed} failed")
    return 1 if failed and options.ci else 0


if __name__ == "__main__":
    sys.exit(main())
