"""Calls from many threads at once get the answers that one thread gets, errors included, and the
objects the module makes on first need are made safely when the first calls race."""

from __future__ import annotations

import random
import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import REPO_ROOT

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
]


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
    under every function and a range of switches, plus the failing calls."""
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
            for function in PREDICATES:
                made.append((function, (domain,), match))
    return made + FAILING_CALLS * 20


def test_threads_get_the_answers_of_one_thread(lookup, calls, frequent_switches):
    resolved = [(getattr(lookup, name), args, kwargs) for name, args, kwargs in calls]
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
    from domainsuffix import _lookup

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
