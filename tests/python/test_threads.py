"""Calls from many threads at once get the answers that one thread gets, errors included, and the
objects the modules make on first need are made safely when the first calls race."""

from __future__ import annotations

import random
import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import REPO_ROOT
from domainsuffix import _extras

THREADS = 16
ROUNDS = 4
SWITCH_SETTINGS = [
    {},
    {"accept_unknown": False},
    {"icann_only": True},
    {"keep_case": True},
    {"accept_unknown": False, "icann_only": True, "keep_case": True},
]
TEXT_FUNCTIONS = ["publicsuffix", "privatesuffix", "privateparts"]
PREDICATES = ["is_public", "is_private"]
BATCH_CHUNK = 16


class Lazy:
    """Iterated through a generator, so that a batch runs Python code between its items and
    another thread can take over in the middle of it."""

    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return (item for item in self.items)

    def __repr__(self):
        return f"Lazy({self.items!r})"


# Calls that raise, one for each kind of failure of binding and conversion.
FAILING_CALLS = [
    ("publicsuffix", ("a.com", True), {}),
    ("is_public", ("a.com",), {"keep_case": True}),
    ("privatesuffix", ("a.com",), {"domain": "b.com"}),
    ("subdomain", (), {}),
    ("privateparts", (None,), {}),
    ("is_private", ("ex\ud800.com",), {}),
    ("subdomain", ("a.b.com", -1), {}),
    ("subdomain", ("a.b.com", 1.0), {}),
    ("publicsuffix", ("a.com",), {"icann_only": 1}),
    ("explain", (None,), {}),
    ("explain", ("a.com",), {"keep_case": True}),
    ("publicsuffix_many", (["a.com", 7, "b.com"],), {}),
    ("privateparts_many", (("a.com", "b.com", "ex\ud800.com"),), {}),
    ("privatesuffix_many", (Lazy(["a.com", None]),), {}),
    ("is_public_many", ("a.com",), {}),
    ("is_private_many", ([],), {"keep_case": True}),
    ("subdomain_many", (["a.com"], -1), {}),
    ("privatesuffix_many", ([],), {"icann_only": 1}),
]


def function_named(lookup, name):
    return getattr(_extras if name == "explain" or name.endswith("_many") else lookup, name)


def outcome(function, args, kwargs):
    """The answer, or the exception as type, message and notes (instances never compare equal)."""
    try:
        return ("answer", function(*args, **kwargs))
    except Exception as error:  # noqa: BLE001 - the failure is the outcome under test
        return (type(error).__name__, str(error), tuple(getattr(error, "__notes__", ())))


@pytest.fixture
def frequent_switches():
    """Hands the interpreter lock between threads as often as the interpreter allows."""
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(saved)


@pytest.fixture(scope="module")
def calls(suffix_list):
    """Domains from every part of the list (wildcards, exceptions, both sections, non-ASCII),
    under every function and a range of switches, in batches of them as lists, tuples and lazy
    iterables, plus the failing calls."""
    names = [rule.name for rule in suffix_list.rules[::97]]
    domains = []
    for name in names:
        domains += [name, "www.Example." + name, f"A.b.{name.upper()}."]
    domains += ["", ".", "example..com", "WWW.\u0411\u0418\u0417.\u0420\u0423\u0421", "x" * 400]
    made = []
    for domain in domains:
        for switches in SWITCH_SETTINGS:
            for function in TEXT_FUNCTIONS:
                made.append((function, (domain,), switches))
            made.append(("subdomain", (domain, len(domain) % 3), switches))
            match = {k: v for k, v in switches.items() if k != "keep_case"}
            for function in PREDICATES + ["explain"]:
                made.append((function, (domain,), match))
    kinds = [list, tuple, Lazy]
    for start in range(0, len(domains), BATCH_CHUNK):
        chunk = domains[start:start + BATCH_CHUNK]
        for setting, switches in enumerate(SWITCH_SETTINGS):
            # Each switch setting meets every kind of input over the chunks.
            batch = kinds[(start // BATCH_CHUNK + setting) % len(kinds)](chunk)
            for function in TEXT_FUNCTIONS:
                made.append((f"{function}_many", (batch,), switches))
            made.append(("subdomain_many", (batch, start % 3), switches))
            match = {k: v for k, v in switches.items() if k != "keep_case"}
            for function in PREDICATES:
                made.append((f"{function}_many", (batch,), match))
    return made + FAILING_CALLS * 20


def test_threads_get_the_answers_of_one_thread(lookup, calls, frequent_switches):
    resolved = [(function_named(lookup, name), args, kwargs) for name, args, kwargs in calls]
    expected = [outcome(*call) for call in resolved]
    start = threading.Barrier(THREADS)
    mismatches: list[list] = [[] for _ in range(THREADS)]
    failures: list[BaseException] = []

    def work(index: int) -> None:
        try:
            order = list(range(len(resolved)))
            random.Random(index).shuffle(order)
            start.wait()
            for _ in range(ROUNDS):
                for k in order:
                    got = outcome(*resolved[k])
                    if got != expected[k]:
                        mismatches[index].append((calls[k], got, expected[k]))
        except BaseException as error:  # noqa: BLE001 - reported by the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(index,)) for index in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert [m[:3] for m in mismatches] == [[] for _ in range(THREADS)]


RACE_SCRIPT = textwrap.dedent(
    """
    import sys, threading
    sys.setswitchinterval(1e-6)
    from domainsuffix import _extras, _lookup

    def outcome(call):
        try:
            return repr(call())
        except Exception as error:
            return type(error).__name__ + repr(getattr(error, "__notes__", None))

    class NumpyLike:  # the switch probe reads __module__ and the name of the type
        __module__ = "numpy"

    # First calls on paths that create objects on first need: notes, type names, the probe.
    CALLS = [
        lambda: _lookup.privateparts(None),
        lambda: _lookup.subdomain("a.b.example.co.uk", -1),
        lambda: _lookup.is_public("a.com", icann_only=NumpyLike()),
        lambda: _lookup.publicsuffix("a.com", **{"".join(["keep", "_case"]): 2}),
        lambda: _lookup.privatesuffix("www.Example.co.uk", keep_case=True),
        # The Explanation type, imported on first need.
        lambda: _extras.explain("www.city.kawasaki.jp"),
        lambda: _extras.privateparts_many(["a.b.example.co.uk", 7]),
        lambda: _extras.subdomain_many(["a.com"], -1),
        lambda: _extras.is_public_many("a.com"),
    ]
    results = [None] * 32
    start = threading.Barrier(32)

    def work(index):
        shift = index % len(CALLS)
        order = list(range(shift, len(CALLS))) + list(range(shift))
        start.wait()
        results[index] = {k: outcome(CALLS[k]) for k in order}

    threads = [threading.Thread(target=work, args=(i,)) for i in range(32)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    alone = {k: outcome(call) for k, call in enumerate(CALLS)}
    assert all(result == alone for result in results), (alone, results)
    print(alone)
    """
)


def test_first_calls_race_safely_in_a_new_interpreter(lookup):
    # A new process, so that nothing has been made on first need before the threads start.
    done = subprocess.run(
        [sys.executable, "-X", "dev", "-c", RACE_SCRIPT],
        capture_output=True, text=True, timeout=120, cwd=REPO_ROOT / "tests",
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert "TypeError" in done.stdout and "OverflowError" in done.stdout
