"""The batch functions: the scalar function's answers element by element for every kind of
iterable, errors that name the failing item and leave no list behind, call handling, and the
cases where Python code runs in the middle of a batch (signal handlers, the collector)."""

from __future__ import annotations

import ctypes
import functools
import gc
import operator
import signal
import tracemalloc

import pytest
from hypothesis import given, strategies as st

import domainsuffix
from test_properties import domains, switch_settings

# (batch function, scalar function, whether the switches include keep_case)
PAIRS = [
    ("publicsuffix_many", "publicsuffix", True),
    ("privatesuffix_many", "privatesuffix", True),
    ("is_public_many", "is_public", False),
    ("is_private_many", "is_private", False),
    ("privateparts_many", "privateparts", True),
    ("subdomain_many", "subdomain", True),
]
BATCH_NAMES = [batch for batch, _, _ in PAIRS]

SAMPLE = [
    "www.example.co.uk", "co.uk", "WWW.Example.CO.UK.", "example.test", "test", "a.b.c.uk.com",
    "city.kawasaki.jp", "x.kawasaki.jp", "www.ck", "example..com", "", ".", "forgot.her.name",
    "www.example.co.u\u212a",
]


def batch_and_scalar(batch_name: str, depth: int = 1):
    """The batch function and the scalar one with the same leading arguments bound."""
    scalar_name = batch_name.removesuffix("_many")
    batch = getattr(domainsuffix, batch_name)
    scalar = getattr(domainsuffix, scalar_name)
    if batch_name == "subdomain_many":
        return (functools.partial(batch, depth=depth),
                lambda domain, **switches: scalar(domain, depth, **switches))
    return batch, scalar


def call_batch(batch_name: str, domains_argument, **switches):
    batch, _ = batch_and_scalar(batch_name)
    return batch(domains_argument, **switches)


class Text(str):
    """A str subclass; its own string data is what counts."""

    def __str__(self):
        return "not this"


# ---- the scalar function's answers ----------------------------------------------------------


@pytest.fixture(scope="module")
def domain_lists(suffix_list):
    return st.lists(domains(suffix_list), max_size=8)


def test_equals_the_scalar_function(domain_lists):
    # Every function on each generated list: making the domains is the test's main cost.
    @given(domain_lists, switch_settings, st.integers(0, 3))
    def check(items, switches, depth):
        predicate_switches = {k: v for k, v in switches.items() if k != "keep_case"}
        for batch_name, _, takes_keep_case in PAIRS:
            used = switches if takes_keep_case else predicate_switches
            batch, scalar = batch_and_scalar(batch_name, depth)
            expected = [scalar(item, **used) for item in items]
            assert batch(items, **used) == expected, batch_name
            assert batch(tuple(items), **used) == expected, batch_name
            assert batch(iter(items), **used) == expected, batch_name

    check()


@pytest.mark.parametrize("batch_name", BATCH_NAMES)
@pytest.mark.parametrize(
    "make_input",
    [
        pytest.param(list, id="list"),
        pytest.param(tuple, id="tuple"),
        pytest.param(lambda items: (item for item in items), id="generator"),
        pytest.param(lambda items: dict.fromkeys(items), id="dict"),
        pytest.param(lambda items: [Text(item) for item in items], id="str-subclass"),
        pytest.param(lambda items: tuple(Text(item) for item in items), id="str-subclass-tuple"),
    ],
)
def test_every_kind_of_iterable(batch_name, make_input):
    batch, scalar = batch_and_scalar(batch_name)
    items = list(dict.fromkeys(SAMPLE))
    answers = batch(make_input(items), icann_only=True)
    assert type(answers) is list
    assert answers == [scalar(item, icann_only=True) for item in items]


@pytest.mark.parametrize("batch_name", BATCH_NAMES)
@pytest.mark.parametrize("empty", [[], (), iter([]), set()], ids=["list", "tuple", "iter", "set"])
def test_empty_input_gives_an_empty_list(batch_name, empty):
    answers = call_batch(batch_name, empty)
    assert answers == [] and type(answers) is list


@pytest.mark.parametrize("batch_name", BATCH_NAMES)
def test_a_long_list(batch_name):
    batch, scalar = batch_and_scalar(batch_name)
    items = [f"host{i}.example{i % 97}.co.uk" if i % 3 else f"n{i}.test" for i in range(200_000)]
    items[123_456] = "kawasaki.jp"
    assert batch(items) == [scalar(item) for item in items]


def test_subclasses_of_list_and_tuple_are_iterated():
    class Reversed(list):
        def __iter__(self):
            return reversed(self[:])

    class Doubled(tuple):
        def __iter__(self):
            return iter(self[:] * 2)

    assert domainsuffix.publicsuffix_many(Reversed(["a.co.uk", "b.test"])) == ["test", "co.uk"]
    assert domainsuffix.is_public_many(Doubled(["uk"])) == [True, True]


def test_answers_are_new_objects():
    items = ["".join(["example", ".com"]), "".join(["example", ".test"])]
    answers = domainsuffix.privatesuffix_many(items, keep_case=True)
    assert answers == items
    assert all(answer is not item for answer, item in zip(answers, items))


def test_depth_applies_to_every_item():
    items = ["a.b.example.co.uk", "b.example.co.uk", "example.co.uk"]
    assert domainsuffix.subdomain_many(items, 0) == ["example.co.uk"] * 3
    assert domainsuffix.subdomain_many(items, 2) == ["a.b.example.co.uk", None, None]
    assert domainsuffix.subdomain_many(items, 2**64 - 1) == [None] * 3


# ---- item errors: named by index, and all the caller gets -------------------------------------

POSITIONS = [0, 6, 13]  # first, middle and last of a 14-item input


@pytest.mark.parametrize("batch_name", BATCH_NAMES)
@pytest.mark.parametrize("position", POSITIONS)
@pytest.mark.parametrize(
    "bad, message",
    [
        (7, "'int' object is not an instance of 'str'"),
        (None, "'None' is not an instance of 'str'"),
        (b"example.com", "'bytes' object is not an instance of 'str'"),
    ],
)
@pytest.mark.parametrize("make_input", [list, tuple, iter], ids=["list", "tuple", "iter"])
def test_a_non_str_item_raises_type_error_naming_it(batch_name, position, bad, message,
                                                    make_input):
    items = list(SAMPLE)
    items[position] = bad
    answers = None
    with pytest.raises(TypeError) as raised:
        answers = call_batch(batch_name, make_input(items))
    assert answers is None
    assert type(raised.value) is TypeError
    assert str(raised.value) == f"{batch_name}() item {position}: {message}"
    assert raised.value.__notes__ == [f"while processing domains[{position}]"]


@pytest.mark.parametrize("batch_name", BATCH_NAMES)
@pytest.mark.parametrize("position", POSITIONS)
@pytest.mark.parametrize("make_input", [list, tuple, iter], ids=["list", "tuple", "iter"])
def test_a_lone_surrogate_raises_the_encoding_error_with_a_note(batch_name, position, make_input):
    items = list(SAMPLE)
    items[position] = "www.\udc80.com"
    with pytest.raises(UnicodeEncodeError) as raised:
        call_batch(batch_name, make_input(items))
    assert raised.value.reason == "surrogates not allowed"
    assert raised.value.__notes__ == [f"while processing domains[{position}]"]


def test_the_first_bad_item_wins():
    with pytest.raises(TypeError, match=r"item 1: 'int'") as raised:
        domainsuffix.publicsuffix_many(["a.com", 1, "\udc80", None])
    assert raised.value.__notes__ == ["while processing domains[1]"]


def test_errors_from_the_iterator_pass_on_unchanged():
    def items():
        yield "example.com"
        raise LookupError("from the iterator")

    with pytest.raises(LookupError) as raised:
        domainsuffix.privatesuffix_many(items())
    assert str(raised.value) == "from the iterator"
    assert not hasattr(raised.value, "__notes__")


def test_failed_calls_leave_nothing_behind():
    # A partial list kept alive would hold 20,000 answers each time, over a megabyte.
    good = [f"www.example{i}.co.uk" for i in range(20_000)]
    bad = good + [0]

    def run():
        for _ in range(3):
            assert len(domainsuffix.privateparts_many(good)) == len(good)
            with pytest.raises(TypeError):
                domainsuffix.privateparts_many(bad)
            with pytest.raises(TypeError):
                domainsuffix.privatesuffix_many(iter(bad))

    run()  # warm-up
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        run()
        gc.collect()
        growth = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert growth < 200_000


# ---- call handling ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: domainsuffix.publicsuffix_many([], True),
         "publicsuffix_many() takes 1 positional arguments but 2 were given"),
        (lambda: domainsuffix.subdomain_many([], 1, 2),
         "subdomain_many() takes 2 positional arguments but 3 were given"),
        (lambda: domainsuffix.is_public_many([], keep_case=True),
         "is_public_many() got an unexpected keyword argument 'keep_case'"),
        (lambda: domainsuffix.privatesuffix_many([], domain=[]),
         "privatesuffix_many() got an unexpected keyword argument 'domain'"),
        (lambda: domainsuffix.privatesuffix_many([], domains=[]),
         "privatesuffix_many() got multiple values for argument 'domains'"),
        (lambda: domainsuffix.privateparts_many(),
         "privateparts_many() missing 1 required positional argument: 'domains'"),
        (lambda: domainsuffix.subdomain_many(),
         "subdomain_many() missing 2 required positional arguments: 'domains' and 'depth'"),
        (lambda: domainsuffix.subdomain_many(["a.com"]),
         "subdomain_many() missing 1 required positional argument: 'depth'"),
    ],
)
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
    assert not hasattr(raised.value, "__notes__")


def test_arguments_by_keyword():
    assert domainsuffix.subdomain_many(depth=1, domains=["a.b.co.uk"]) == ["a.b.co.uk"]
    assert domainsuffix.is_private_many(domains=("a.test",), accept_unknown=False) == [False]


@pytest.mark.parametrize(
    "call, error, message, note",
    [
        (lambda: domainsuffix.publicsuffix_many(5), TypeError, "'int' object is not iterable",
         "domains"),
        (lambda: domainsuffix.publicsuffix_many(None), TypeError,
         "'NoneType' object is not iterable", "domains"),
        # A str would be read as its characters.
        (lambda: domainsuffix.privatesuffix_many("example.com"), TypeError,
         "privatesuffix_many() takes an iterable of domains, not a str", "domains"),
        (lambda: domainsuffix.privatesuffix_many(Text("example.com")), TypeError,
         "privatesuffix_many() takes an iterable of domains, not a str", "domains"),
        (lambda: domainsuffix.is_public_many([], accept_unknown=1), TypeError,
         "'int' object is not an instance of 'bool'", "accept_unknown"),
        (lambda: domainsuffix.privateparts_many([], keep_case=None), TypeError,
         "'None' is not an instance of 'bool'", "keep_case"),
        (lambda: domainsuffix.subdomain_many([], -1), OverflowError, None, "depth"),
        (lambda: domainsuffix.subdomain_many([], 1.0), TypeError, None, "depth"),
        # domains first, then depth, then the switches; all before any item is read.
        (lambda: domainsuffix.subdomain_many(5, -1, icann_only=2), TypeError,
         "'int' object is not iterable", "domains"),
        (lambda: domainsuffix.subdomain_many([1], -1), OverflowError, None, "depth"),
        (lambda: domainsuffix.publicsuffix_many([None], icann_only=2), TypeError,
         "'int' object is not an instance of 'bool'", "icann_only"),
    ],
)
def test_argument_errors_name_their_parameter(call, error, message, note):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message
    assert raised.value.__notes__ == [f"while processing '{note}'"]


def test_switches_are_read_before_the_iterator_is_advanced():
    taken = []

    def items():
        taken.append(1)
        yield "example.com"

    with pytest.raises(TypeError):
        domainsuffix.publicsuffix_many(items(), keep_case=0)
    assert taken == []


def test_signatures_and_docstrings():
    import inspect

    switches = "*, accept_unknown=True, icann_only=False, keep_case=False, url=False, suffixes=None"
    for batch_name, scalar_name, takes_keep_case in PAIRS:
        batch = getattr(domainsuffix, batch_name)
        assert batch is getattr(domainsuffix._extras, batch_name)
        leading = "domains, depth" if batch_name == "subdomain_many" else "domains"
        predicate_switches = "*, accept_unknown=True, icann_only=False, url=False, suffixes=None"
        tail = switches if takes_keep_case else predicate_switches
        assert str(inspect.signature(batch)) == f"({leading}, {tail})"
        assert f"{scalar_name}() answers" in batch.__doc__


# ---- Python code in the middle of a batch ----------------------------------------------------


def test_a_signal_handler_runs_during_a_long_batch():
    """A pending signal is handled between items, so Ctrl-C stops a long batch."""

    class Interrupted(Exception):
        pass

    def handler(signum, frame):
        raise Interrupted

    def run(*calls):
        # map calls one after the other from C, and libc's raise() through ctypes checks for
        # no signals: the handler of the signal it leaves pending runs inside the first call
        # that checks, or once map returns.
        finished = []
        steps = [functools.partial(raise_signal, signal.SIGUSR1), *calls,
                 functools.partial(finished.append, True)]
        with pytest.raises(Interrupted):
            list(map(operator.call, steps))
        return finished

    raise_signal = getattr(ctypes.CDLL(None), "raise")
    items = ["www.example.co.uk"] * 20_000
    previous = signal.signal(signal.SIGUSR1, handler)
    # A finalizer run by a collection inside privateparts_many would take the signal instead,
    # and its exception would be ignored.
    gc.collect()
    gc.disable()
    try:
        # The harness itself: a call that never checks lets the sequence finish.
        assert run(functools.partial(len, items)) == [True]
        for batch_name in BATCH_NAMES:
            batch, _ = batch_and_scalar(batch_name)
            assert run(functools.partial(batch, items)) == [], batch_name
            assert run(functools.partial(batch, iter(items))) == [], batch_name
    finally:
        gc.enable()
        signal.signal(signal.SIGUSR1, previous)


@pytest.fixture
def collection_during_the_batch():
    """Makes the collector run, with the given callback, once privateparts_many has made a few
    hundred tuples."""
    installed = []

    def install(callback):
        def once(phase, info):
            if phase == "start" and not installed[1]:
                installed[1] = True
                callback()

        installed[:] = [once, False]
        gc.collect()
        gc.callbacks.append(once)
        gc.set_threshold(300)

    previous = gc.get_threshold()
    yield install
    if installed:
        gc.callbacks.remove(installed[0])
    gc.set_threshold(*previous)


def test_a_list_that_shrinks_during_the_batch(collection_during_the_batch):
    items = ["www.example.co.uk"] * 5_000
    collection_during_the_batch(items.clear)
    with pytest.raises(RuntimeError) as raised:
        domainsuffix.privateparts_many(items)
    assert str(raised.value) == "privateparts_many() domains changed size during the call"


def test_the_unfinished_answer_list_is_out_of_the_collectors_reach(collection_during_the_batch):
    items = ["www.example.co.uk"] * 5_000
    copies = []
    # A list with empty slots would crash whoever copies it.
    collection_during_the_batch(
        lambda: copies.extend(list(o) for o in gc.get_objects() if type(o) is list)
    )
    answers = domainsuffix.privateparts_many(items)
    assert copies  # the collection ran during the batch
    assert answers == [("www", "example.co.uk")] * 5_000


def test_the_package_appends_the_new_names_to_its_own():
    extras = domainsuffix._extras
    scalar_names = [scalar for _, scalar, _ in PAIRS]
    assert extras.__all__ == [*scalar_names, "explain", *BATCH_NAMES, "hostname", "is_ip"]
    assert domainsuffix.__all__[7:] == ["explain", "Explanation", *BATCH_NAMES, "hostname", "is_ip",
                                        "SuffixList", "BUILTIN", "LIST_DATE", "LIST_COMMIT"]
    for name in extras.__all__:
        assert getattr(domainsuffix, name) is getattr(extras, name)
