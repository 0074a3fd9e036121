"""explain(): the record of how a domain's public suffix was decided, against a table of cases
for each kind and section, the six functions, and a reference walk that reports its deciding
rule; its call handling, which is that of the six functions."""

from __future__ import annotations

import importlib
import inspect
import pickle
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
from hypothesis import given, strategies as st

import domainsuffix
from domainsuffix import Explanation, explain
from reference_list import EXCEPTION, ICANN_SHIFT, RULE, WILDCARD
from test_properties import domains

NONE = (0, None, None, None, None)
KELVIN = "\u212a"

# (domain, switches, (length, publicsuffix, privatesuffix, section, kind))
CASES = [
    # Plain ICANN rules; answers are lowered and lose one trailing dot.
    ("example.co.uk", {}, (2, "co.uk", "example.co.uk", "icann", "rule")),
    ("co.uk", {}, (2, "co.uk", None, "icann", "rule")),
    ("WWW.Example.CO.UK.", {}, (2, "co.uk", "example.co.uk", "icann", "rule")),
    ("www.example.co.u" + KELVIN, {}, (2, "co.uk", "example.co.uk", "icann", "rule")),
    # A private rule under an ICANN rule; icann_only falls back to the ICANN one. "her" is only
    # a node on the way, so "name" decides for her.name.
    ("forgot.her.name", {}, (3, "forgot.her.name", None, "private", "rule")),
    ("www.forgot.her.name", {}, (3, "forgot.her.name", "www.forgot.her.name", "private", "rule")),
    ("forgot.her.name", {"icann_only": True}, (1, "name", "her.name", "icann", "rule")),
    ("her.name", {}, (1, "name", "her.name", "icann", "rule")),
    ("uk.com", {}, (2, "uk.com", None, "private", "rule")),
    ("uk.com", {"icann_only": True}, (1, "com", "uk.com", "icann", "rule")),
    ("www.example.uk.com", {"icann_only": True}, (1, "com", "uk.com", "icann", "rule")),
    # Wildcards: at the base no label stands for the star, so the whole domain is public.
    ("kawasaki.jp", {}, (2, "kawasaki.jp", None, "icann", "wildcard")),
    ("x.kawasaki.jp", {}, (3, "x.kawasaki.jp", None, "icann", "wildcard")),
    ("www.x.kawasaki.jp", {}, (3, "x.kawasaki.jp", "www.x.kawasaki.jp", "icann", "wildcard")),
    ("ck", {}, (1, "ck", None, "icann", "wildcard")),
    ("ck", {"accept_unknown": False}, (1, "ck", None, "icann", "wildcard")),
    ("example.ck", {}, (2, "example.ck", None, "icann", "wildcard")),
    ("x.stg.dev", {}, (3, "x.stg.dev", None, "private", "wildcard")),
    ("x.stg.dev", {"icann_only": True}, (1, "dev", "stg.dev", "icann", "rule")),
    # Exceptions to those wildcards
    ("city.kawasaki.jp", {}, (2, "kawasaki.jp", "city.kawasaki.jp", "icann", "exception")),
    ("www.city.kawasaki.jp", {}, (2, "kawasaki.jp", "city.kawasaki.jp", "icann", "exception")),
    ("www.ck", {}, (1, "ck", "www.ck", "icann", "exception")),
    ("a.www.ck", {}, (1, "ck", "www.ck", "icann", "exception")),
    # Unlisted top-level labels: the default rule, or nothing without accept_unknown. "za" is a
    # node of the table (the parent of co.za) but no rule.
    ("example.test", {}, (1, "test", "example.test", None, "default")),
    ("test", {}, (1, "test", None, None, "default")),
    ("example.za", {}, (1, "za", "example.za", None, "default")),
    ("example.test", {"accept_unknown": False}, NONE),
    ("test", {"accept_unknown": False}, NONE),
    ("example.za", {"accept_unknown": False}, NONE),
    ("example.co.za", {"accept_unknown": False}, (2, "co.za", "example.co.za", "icann", "rule")),
]

INVALID = ["", ".", "..", "example.co.uk..", ".example.com", "example..com"]
SWITCH_SETTINGS = [
    {"accept_unknown": accept_unknown, "icann_only": icann_only}
    for accept_unknown in (True, False)
    for icann_only in (True, False)
]


@pytest.mark.parametrize("domain, switches, expected", CASES)
def test_cases(domain, switches, expected):
    explanation = explain(domain, **switches)
    assert type(explanation) is Explanation
    assert explanation == expected


@pytest.mark.parametrize("switches", SWITCH_SETTINGS)
@pytest.mark.parametrize("domain", INVALID)
def test_invalid_domains_explain_nothing(domain, switches):
    assert explain(domain, **switches) == NONE


def test_record_fields():
    assert Explanation._fields == ("length", "publicsuffix", "privatesuffix", "section", "kind")
    record = explain("www.example.co.uk")
    assert isinstance(record, tuple)
    assert (record.length, record.section, record.kind) == (2, "icann", "rule")
    assert record._asdict()["privatesuffix"] == "example.co.uk"


def test_texts_are_new_objects():
    domain = "".join(["example", ".", "co.uk"])
    assert explain(domain).privatesuffix is not domain


# ---- against the six functions and a reference walk ----------------------------------------


def reference_explanation(suffix_list, lowered: str, accept_unknown: bool, icann_only: bool):
    """The deciding rule's kind and section by a plain walk over the reference names."""
    labels = lowered.split(".")
    decided = None  # (bits of the deciding rule, its flags)
    name = ""
    for label in reversed(labels):
        name = label if not name else label + "." + name
        flags = suffix_list.flags.get(name)
        if flags is None:
            break
        view = flags >> ICANN_SHIFT if icann_only else flags
        for bit in (EXCEPTION, WILDCARD, RULE):
            if view & bit:
                decided = (bit, flags)
                break
    if decided is None:
        return (None, "default") if accept_unknown else (None, None)
    bit, flags = decided
    section = "icann" if icann_only or flags & (bit << ICANN_SHIFT) else "private"
    return section, {RULE: "rule", WILDCARD: "wildcard", EXCEPTION: "exception"}[bit]


@pytest.fixture(scope="module")
def domain_strategy(suffix_list):
    return domains(suffix_list)


def test_agrees_with_the_six_functions_and_the_reference(
    suffix_list, unicode_case, domain_strategy
):
    @given(domain_strategy, st.booleans(), st.booleans())
    def check(domain, accept_unknown, icann_only):
        switches = {"accept_unknown": accept_unknown, "icann_only": icann_only}
        record = explain(domain, **switches)
        public = domainsuffix.publicsuffix(domain, **switches)
        assert record.publicsuffix == public
        assert record.privatesuffix == domainsuffix.privatesuffix(domain, **switches)
        assert record.length == (public.count(".") + 1 if public is not None else 0)

        verbatim = domain.removesuffix(".")
        lowered = unicode_case.lower(verbatim)
        if not verbatim or "" in lowered.split("."):
            assert record == NONE
            return
        expected = reference_explanation(suffix_list, lowered, **switches)
        assert (record.section, record.kind) == expected

    check()


# ---- call handling, as in the six functions ---------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("example.com", True), {}, "explain() takes 1 positional arguments but 2 were given"),
        ((), {}, "explain() missing 1 required positional argument: 'domain'"),
        (("example.com",), {"keep_case": True},
         "explain() got an unexpected keyword argument 'keep_case'"),
        ((1,), {"keep_case": True}, "explain() got an unexpected keyword argument 'keep_case'"),
        (("example.com",), {"domain": "example.com"},
         "explain() got multiple values for argument 'domain'"),
    ],
)
def test_binding_messages(args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        explain(*args, **kwargs)
    assert str(raised.value) == message
    assert not hasattr(raised.value, "__notes__")


@pytest.mark.parametrize(
    "kwargs, error, message, note",
    [
        ({"domain": None}, TypeError, "'None' is not an instance of 'str'", "domain"),
        ({"domain": b"example.com"}, TypeError, "'bytes' object is not an instance of 'str'",
         "domain"),
        ({"domain": "\udc80.com"}, UnicodeEncodeError, None, "domain"),
        ({"domain": "example.com", "accept_unknown": 1}, TypeError,
         "'int' object is not an instance of 'bool'", "accept_unknown"),
        ({"domain": "example.com", "icann_only": None}, TypeError,
         "'None' is not an instance of 'bool'", "icann_only"),
        # The domain is converted first.
        ({"domain": 3, "accept_unknown": 2}, TypeError,
         "'int' object is not an instance of 'str'", "domain"),
    ],
)
def test_conversion_errors_name_their_parameter(kwargs, error, message, note):
    with pytest.raises(error) as raised:
        explain(**kwargs)
    if message is not None:
        assert str(raised.value) == message
    assert raised.value.__notes__ == [f"while processing '{note}'"]


def test_switches_take_numpy_booleans_and_keywords():
    assert explain(domain="uk.com", icann_only=numpy.bool_(True)) == explain("uk.com",
                                                                           icann_only=True)
    assert explain("example.test", accept_unknown=numpy.bool_(False)) == NONE


def test_signature_and_identity():
    assert (
        str(inspect.signature(explain))
        == "(domain, *, accept_unknown=True, icann_only=False, url=False, suffixes=None)"
    )
    assert explain is domainsuffix._extras.explain
    assert explain.__module__ == "domainsuffix._extras"
    record = explain("www.ck")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(record, protocol))
        assert type(copy) is Explanation and copy == record


def test_importing_the_package_leaves_typing_for_explanation():
    """typing costs more to import than the package: only Explanation (or explain()) loads it."""
    package_parent = Path(domainsuffix.__file__).parent.parent
    script = "\n".join([
        "import sys",
        f"sys.path.insert(0, {str(package_parent)!r})",
        "import domainsuffix",
        "assert 'typing' not in sys.modules, 'import'",
        "assert 'Explanation' in dir(domainsuffix)",
        "assert domainsuffix.explain('www.ck').kind == 'exception'",
        "assert domainsuffix.Explanation is sys.modules['domainsuffix._explain'].Explanation",
    ])
    # -S: no site, so nothing but the package can import typing.
    subprocess.run([sys.executable, "-S", "-c", script], check=True, timeout=60)


# ---- the record's class: the one domainsuffix.Explanation names now --------------------------
# explain() must not keep a class once loaded: after a reload of domainsuffix._explain, after a
# fresh import of the package and in every sub-interpreter, its records are of the class that the
# running interpreter's domainsuffix.Explanation names, so that isinstance holds and pickle (which
# looks the class up by name) accepts them.


def assert_records_of_the_named_class(package=domainsuffix):
    record = package.explain("www.ck")
    assert type(record) is package.Explanation
    assert type(record) is sys.modules["domainsuffix._explain"].Explanation
    assert isinstance(record, package.Explanation)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(record, protocol))
        assert type(copy) is package.Explanation and copy == record


@pytest.fixture
def original_explanation():
    """Puts the original class back for the tests that import it by name, where a reload of
    _explain would: in the module, in the package and in explain()."""
    module = sys.modules["domainsuffix._explain"]
    original = module.Explanation
    yield original
    module.Explanation = original
    domainsuffix.Explanation = original
    domainsuffix._extras._set_explanation_type(original)


def test_after_reloading_the_defining_module(original_explanation):
    domainsuffix.explain("www.ck")  # a class in use before the reload
    for _ in range(2):
        previous = domainsuffix.Explanation
        importlib.reload(sys.modules["domainsuffix._explain"])
        assert domainsuffix.Explanation is not previous
        assert_records_of_the_named_class()
    assert not isinstance(explain("www.ck"), original_explanation)


def test_the_handover_takes_only_a_class():
    with pytest.raises(TypeError, match="'int' object is not an instance of 'type'"):
        domainsuffix._extras._set_explanation_type(42)
    assert type(explain("www.ck")) is Explanation


def run_script(script: str) -> None:
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               timeout=120)
    assert completed.returncode == 0, completed.stderr


CHECK_RECORDS = """
import pickle, sys
def check(package):
    record = package.explain("www.ck")
    assert type(record) is package.Explanation, (type(record), package.Explanation)
    assert type(record) is sys.modules["domainsuffix._explain"].Explanation
    assert pickle.loads(pickle.dumps(record)) == record
"""


def test_after_importing_the_package_afresh():
    run_script(CHECK_RECORDS + """
import domainsuffix
check(domainsuffix)
first = domainsuffix.Explanation
for name in [name for name in sys.modules if name.partition(".")[0] == "domainsuffix"]:
    del sys.modules[name]
import domainsuffix
assert domainsuffix.Explanation is not first
check(domainsuffix)
""")


def subinterpreter_runner() -> str | None:
    """Code that defines run(code), running code in a new sub-interpreter that is then destroyed;
    None when this interpreter has no way to make one."""
    try:
        import _testcapi
    except ImportError:
        _testcapi = None
    if hasattr(_testcapi, "run_in_subinterp"):
        return "import _testcapi\ndef run(code):\n    assert _testcapi.run_in_subinterp(code) == 0\n"
    for name in ("_xxsubinterpreters", "_interpreters"):
        try:
            __import__(name)
        except ImportError:
            continue
        return (f"import {name} as interpreters\n"
                "def run(code):\n"
                "    interpreter = interpreters.create()\n"
                "    try:\n"
                "        interpreters.run_string(interpreter, code)\n"
                "    finally:\n"
                "        interpreters.destroy(interpreter)\n")
    return None


SUBINTERPRETER_RUNNER = subinterpreter_runner()


@pytest.mark.skipif(SUBINTERPRETER_RUNNER is None,
                    reason="this interpreter has neither _testcapi.run_in_subinterp nor "
                           "_xxsubinterpreters")
def test_in_every_subinterpreter():
    # The first explain() of the process is a sub-interpreter's, which is then destroyed: the
    # main interpreter and the next sub-interpreter must each get their own class.
    in_subinterpreter = CHECK_RECORDS + "import domainsuffix\ncheck(domainsuffix)\n"
    run_script(SUBINTERPRETER_RUNNER + CHECK_RECORDS + f"""
code = {in_subinterpreter!r}
run(code)
import gc
gc.collect()
import domainsuffix
check(domainsuffix)
run(code)
check(domainsuffix)
run(code)
""")
