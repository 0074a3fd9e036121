"""Binding, conversion, messages and notes of every call, and the order of the checks."""

from __future__ import annotations

import ctypes
import gc
import operator
import sys
import tracemalloc

import numpy
import pytest

FUNCTIONS = [
    "publicsuffix", "privatesuffix", "is_public", "is_private", "privateparts", "subdomain"
]
PARAMETERS = {
    "publicsuffix": ["domain", "accept_unknown", "icann_only", "keep_case"],
    "privatesuffix": ["domain", "accept_unknown", "icann_only", "keep_case"],
    "is_public": ["domain", "accept_unknown", "icann_only"],
    "is_private": ["domain", "accept_unknown", "icann_only"],
    "privateparts": ["domain", "accept_unknown", "icann_only", "keep_case"],
    "subdomain": ["domain", "depth", "accept_unknown", "icann_only", "keep_case"],
}
SWITCH_CALLS = [
    (name, switch)
    for name in FUNCTIONS
    for switch in PARAMETERS[name]
    if switch not in ("domain", "depth")
]
LEADING = {"subdomain": ("www.example.co.uk", 1)}

_python = ctypes.PyDLL(None)
_as_unsigned_long_long = _python.PyLong_AsUnsignedLongLong
_as_unsigned_long_long.restype = ctypes.c_ulonglong
_as_unsigned_long_long.argtypes = [ctypes.py_object]
_as_utf8 = _python.PyUnicode_AsUTF8AndSize
_as_utf8.restype = ctypes.c_void_p
_as_utf8.argtypes = [ctypes.py_object, ctypes.c_void_p]


def interpreter_error(convert, value) -> BaseException:
    """The exception the interpreter itself raises for a conversion, to compare with ours."""
    try:
        convert(value)
    except BaseException as error:  # noqa: BLE001 - any type is the interpreter's business
        return error
    raise AssertionError(f"{convert!r} accepted {value!r}")


def leading_arguments(name: str) -> tuple:
    return LEADING.get(name, ("www.example.co.uk",))


def assert_call_fails(call, error_type, message, notes):
    """The call raises exactly this; the very next good call still answers."""
    with pytest.raises(BaseException) as info:
        call()
    error = info.value
    assert type(error) is error_type
    assert str(error) == message
    assert getattr(error, "__notes__", None) == notes
    return error


@pytest.fixture
def checked(lookup):
    """Runs a good call after each test's failing calls, so a lost error state shows up."""
    yield lookup
    assert lookup.publicsuffix("www.example.co.uk") == "co.uk"
    assert lookup.subdomain("www.example.co.uk", 1) == "www.example.co.uk"


# Binding failures: TypeError without a note. (function, args, kwargs, message)
BINDING_FAILURES = [
    # Too many positional arguments; keywords are then not looked at
    ("publicsuffix", ("a", True), {},
     "publicsuffix() takes 1 positional arguments but 2 were given"),
    ("subdomain", ("a", 1, True), {}, "subdomain() takes 2 positional arguments but 3 were given"),
    ("is_private", ("a", 1, 2), {}, "is_private() takes 1 positional arguments but 3 were given"),
    ("privatesuffix", ("a", "b"), {"bogus": 1},
     "privatesuffix() takes 1 positional arguments but 2 were given"),
    ("privateparts", (None, None), {"domain": "a"},
     "privateparts() takes 1 positional arguments but 2 were given"),
    # Unexpected keywords, compared byte for byte and before any conversion
    ("is_public", ("a",), {"keep_case": True},
     "is_public() got an unexpected keyword argument 'keep_case'"),
    ("is_public", (5,), {"keep_case": True},
     "is_public() got an unexpected keyword argument 'keep_case'"),
    ("is_private", ("a",), {"keep_case": False},
     "is_private() got an unexpected keyword argument 'keep_case'"),
    ("publicsuffix", ("a",), {"Keep_case": True},
     "publicsuffix() got an unexpected keyword argument 'Keep_case'"),
    ("publicsuffix", ("a",), {"keep_cas": True},
     "publicsuffix() got an unexpected keyword argument 'keep_cas'"),
    ("publicsuffix", ("a",), {"keep_casee": True},
     "publicsuffix() got an unexpected keyword argument 'keep_casee'"),
    ("publicsuffix", ("a",), {"keep_case\x00": True},
     "publicsuffix() got an unexpected keyword argument 'keep_case\x00'"),
    ("publicsuffix", ("a",), {"": True}, "publicsuffix() got an unexpected keyword argument ''"),
    ("privatesuffix", ("a",), {"k\u00e9ep_case": True},
     "privatesuffix() got an unexpected keyword argument 'k\u00e9ep_case'"),
    ("publicsuffix", ("a",), {"\ud800": True},
     "publicsuffix() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    ("subdomain", ("a", 0), {"x\udcffy": True},
     "subdomain() got an unexpected keyword argument 'x\ufffd\ufffd\ufffdy'"),
    ("subdomain", ("a",), {"dept": 1}, "subdomain() got an unexpected keyword argument 'dept'"),
    ("subdomain", (), {"depth": 1, "self": None},
     "subdomain() got an unexpected keyword argument 'self'"),
    # A keyword repeating a positional argument
    ("publicsuffix", ("a",), {"domain": "b"},
     "publicsuffix() got multiple values for argument 'domain'"),
    ("subdomain", ("a", 1), {"depth": 2}, "subdomain() got multiple values for argument 'depth'"),
    ("subdomain", ("a", 1), {"domain": "b"},
     "subdomain() got multiple values for argument 'domain'"),
    ("subdomain", (1,), {"domain": "a"}, "subdomain() got multiple values for argument 'domain'"),
    # The first failing keyword, in the order written, decides
    ("publicsuffix", ("a",), {"domain": "b", "bogus": 1},
     "publicsuffix() got multiple values for argument 'domain'"),
    ("publicsuffix", ("a",), {"bogus": 1, "domain": "b"},
     "publicsuffix() got an unexpected keyword argument 'bogus'"),
    # Missing positional parameters, named in parameter order
    ("subdomain", (), {},
     "subdomain() missing 2 required positional arguments: 'domain' and 'depth'"),
    ("subdomain", (), {"keep_case": 1},
     "subdomain() missing 2 required positional arguments: 'domain' and 'depth'"),
    ("subdomain", (), {"depth": 1}, "subdomain() missing 1 required positional argument: 'domain'"),
    ("subdomain", ("a",), {}, "subdomain() missing 1 required positional argument: 'depth'"),
    ("subdomain", (), {"domain": "a"},
     "subdomain() missing 1 required positional argument: 'depth'"),
    ("subdomain", (5,), {"accept_unknown": 1},
     "subdomain() missing 1 required positional argument: 'depth'"),
    ("publicsuffix", (), {}, "publicsuffix() missing 1 required positional argument: 'domain'"),
    ("publicsuffix", (), {"accept_unknown": 1},
     "publicsuffix() missing 1 required positional argument: 'domain'"),
    ("privatesuffix", (), {}, "privatesuffix() missing 1 required positional argument: 'domain'"),
    ("is_public", (), {}, "is_public() missing 1 required positional argument: 'domain'"),
    ("is_private", (), {"icann_only": True},
     "is_private() missing 1 required positional argument: 'domain'"),
    ("privateparts", (), {}, "privateparts() missing 1 required positional argument: 'domain'"),
]


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_FAILURES)
def test_binding_failures(checked, name, args, kwargs, message):
    function = getattr(checked, name)
    assert_call_fails(lambda: function(*args, **kwargs), TypeError, message, None)


# Arguments passed by keyword bind like positional ones. (function, args, kwargs, answer)
KEYWORD_BINDINGS = [
    ("publicsuffix", (), {"domain": "www.example.co.uk"}, "co.uk"),
    ("is_public", (), {"domain": "co.uk", "accept_unknown": False}, True),
    ("subdomain", ("www.example.co.uk",), {"depth": 1}, "www.example.co.uk"),
    ("subdomain", (), {"domain": "www.example.co.uk", "depth": 1}, "www.example.co.uk"),
    ("subdomain", (), {"depth": 1, "domain": "www.example.co.uk"}, "www.example.co.uk"),
    ("subdomain", (), {"keep_case": True, "depth": 0, "domain": "WWW.Example.CO.UK"},
     "Example.CO.UK"),
    ("privateparts", ("WWW.Example.UK.COM",),
     {"keep_case": True, "icann_only": True, "accept_unknown": False},
     ("WWW", "Example", "UK.COM")),
]


@pytest.mark.parametrize("name, args, kwargs, answer", KEYWORD_BINDINGS)
def test_keyword_bindings(lookup, name, args, kwargs, answer):
    assert getattr(lookup, name)(*args, **kwargs) == answer


class Outer:
    class Inner:
        pass


class SURROGATE_TYPE:
    pass


# A type name cannot hold a lone surrogate, but a qualified name can.
SURROGATE_TYPE.__qualname__ = "a\udcffb"

# domain values of the wrong type: (value, message)
WRONG_DOMAINS = [
    (None, "'None' is not an instance of 'str'"),
    (b"example.com", "'bytes' object is not an instance of 'str'"),
    (bytearray(b"example.com"), "'bytearray' object is not an instance of 'str'"),
    (5, "'int' object is not an instance of 'str'"),
    (["example", "com"], "'list' object is not an instance of 'str'"),
    (Outer.Inner(), "'Outer.Inner' object is not an instance of 'str'"),
    (SURROGATE_TYPE(), "'a\ufffd\ufffd\ufffdb' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("value, message", WRONG_DOMAINS)
def test_domain_of_the_wrong_type(checked, name, value, message):
    function = getattr(checked, name)
    rest = leading_arguments(name)[1:]
    keywords = dict(zip(["depth"], rest))
    notes = ["while processing 'domain'"]
    assert_call_fails(lambda: function(value, *rest), TypeError, message, notes)
    assert_call_fails(lambda: function(domain=value, **keywords), TypeError, message, notes)


class SurrogateText(str):
    pass


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize(
    "domain", ["\ud800", "example.\udfff.com", "www.example.co.uk\udbff", SurrogateText("a\ud800")]
)
def test_domain_without_utf8_form(checked, name, domain):
    expected = interpreter_error(lambda text: _as_utf8(text, None), domain)
    assert type(expected) is UnicodeEncodeError
    function = getattr(checked, name)
    rest = leading_arguments(name)[1:]
    error = assert_call_fails(
        lambda: function(domain, *rest), UnicodeEncodeError, str(expected),
        ["while processing 'domain'"],
    )
    assert (error.object, error.start, error.end) == (expected.object, expected.start, expected.end)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class Depth(int):
    pass


# Accepted depth values and the answer for www.example.co.uk (one label in front).
GOOD_DEPTHS = [
    (0, "example.co.uk"),
    (False, "example.co.uk"),
    (True, "www.example.co.uk"),
    (Depth(1), "www.example.co.uk"),
    (Index(1), "www.example.co.uk"),
    (Index(0), "example.co.uk"),
    (Index(2**64 - 1), None),
    (2, None),
    (2**64 - 1, None),
]


@pytest.mark.parametrize("depth, answer", GOOD_DEPTHS)
def test_accepted_depths(lookup, depth, answer):
    assert lookup.subdomain("www.example.co.uk", depth) == answer
    assert lookup.subdomain("www.example.co.uk", depth=depth) == answer


def convert_depth_as_interpreter(value):
    return _as_unsigned_long_long(value if isinstance(value, int) else operator.index(value))


BAD_DEPTHS = [
    -1,
    -(2**64),
    2**64,
    2**100,
    Depth(-1),
    Index(-5),
    Index(2**64),
    1.0,
    "1",
    None,
    b"\x01",
    Index("1"),
    Index(ValueError("no depth today")),
]


@pytest.mark.parametrize("depth", BAD_DEPTHS)
def test_refused_depths(checked, depth):
    expected = interpreter_error(convert_depth_as_interpreter, depth)
    assert_call_fails(
        lambda: checked.subdomain("www.example.co.uk", depth),
        type(expected), str(expected), ["while processing 'depth'"],
    )


def numpy_stand_in(type_name="bool_", module="numpy", **namespace):
    """A class that passes for a numpy boolean scalar type by its name and module alone."""
    return type(type_name, (), {"__module__": module, **namespace})


class RaisingModule(type):
    @property
    def __module__(cls):
        raise RuntimeError("no module")


# Switch values that are refused: (value, message)
WRONG_SWITCHES = [
    (None, "'None' is not an instance of 'bool'"),
    (0, "'int' object is not an instance of 'bool'"),
    (1, "'int' object is not an instance of 'bool'"),
    (2, "'int' object is not an instance of 'bool'"),
    ("yes", "'str' object is not an instance of 'bool'"),
    (1.0, "'float' object is not an instance of 'bool'"),
    (numpy_stand_in("Truthy", "tests", __bool__=lambda self: True)(),
     "'Truthy' object is not an instance of 'bool'"),
    (numpy.int64(1), "'int64' object is not an instance of 'bool'"),
    (numpy.array([True]), "'ndarray' object is not an instance of 'bool'"),
    (numpy_stand_in("bool_", "numpy.core", __bool__=lambda self: True)(),
     "'bool_' object is not an instance of 'bool'"),
    (numpy_stand_in("bool8", "numpy", __bool__=lambda self: True)(),
     "'bool8' object is not an instance of 'bool'"),
    (numpy_stand_in("bool_", 7, __bool__=lambda self: True)(),
     "'bool_' object is not an instance of 'bool'"),
    (RaisingModule("bool_", (), {"__bool__": lambda self: True})(),
     "'bool_' object is not an instance of 'bool'"),
    (Outer.Inner(), "'Outer.Inner' object is not an instance of 'bool'"),
    (SURROGATE_TYPE(), "'a\ufffd\ufffd\ufffdb' object is not an instance of 'bool'"),
]


@pytest.mark.parametrize("name, switch", SWITCH_CALLS)
@pytest.mark.parametrize("value, message", WRONG_SWITCHES)
def test_switch_of_the_wrong_type(checked, name, switch, value, message):
    function = getattr(checked, name)
    args = leading_arguments(name)
    assert_call_fails(
        lambda: function(*args, **{switch: value}),
        TypeError, message, [f"while processing '{switch}'"],
    )


# For each switch, a domain whose answers differ between its two settings.
SWITCH_DOMAINS = {
    "accept_unknown": "www.example.test",
    "icann_only": "www.example.uk.com",
    "keep_case": "WWW.Example.CO.UK",
}
PREDICATE_DOMAINS = {
    ("is_public", "accept_unknown"): "test",
    ("is_public", "icann_only"): "uk.com",
    ("is_private", "icann_only"): "uk.com",
}

NUMPY_TRUE = numpy_stand_in(__bool__=lambda self: True)
NUMPY_FALSE = numpy_stand_in(__bool__=lambda self: False)
NEW_NAME_TRUE = numpy_stand_in("bool", __bool__=lambda self: True)

# numpy booleans and their truth value
NUMPY_SWITCHES = [
    (numpy.True_, True),
    (numpy.False_, False),
    (numpy.bool_(0), False),
    (numpy.array([True, False])[0], True),
    (numpy.array([True, False])[1], False),
    (NUMPY_TRUE(), True),
    (NUMPY_FALSE(), False),
    (NEW_NAME_TRUE(), True),
]


@pytest.mark.parametrize("name, switch", SWITCH_CALLS)
@pytest.mark.parametrize("value, truth", NUMPY_SWITCHES)
def test_numpy_booleans_count_by_truth(lookup, name, switch, value, truth):
    function = getattr(lookup, name)
    domain = PREDICATE_DOMAINS.get((name, switch), SWITCH_DOMAINS[switch])
    args = (domain,) + leading_arguments(name)[1:]
    assert function(*args, **{switch: value}) == function(*args, **{switch: truth})
    assert function(*args, **{switch: value}) != function(*args, **{switch: not truth})


class NoteRefused(Exception):
    def add_note(self, note):
        raise RuntimeError("notes are closed")


def raise_chained(self):
    raise ValueError("chained") from KeyError("cause")


def raise_with_note(self):
    error = ValueError("noted")
    error.add_note("first")
    raise error


# numpy booleans whose conversion fails: (stand-in class, type, message, notes before ours)
FAILING_NUMPY = [
    (numpy_stand_in(), TypeError,
     "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion", []),
    (numpy_stand_in(__len__=lambda self: 1), TypeError,
     "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion", []),
    (numpy_stand_in("bool"), TypeError,
     "object of type '<class 'numpy.bool'>' does not define a '__bool__' conversion", []),
    (numpy_stand_in(__bool__=lambda self: 1 / 0), ZeroDivisionError, "division by zero", []),
    (numpy_stand_in(__bool__=lambda self: 1), TypeError,
     "__bool__ should return bool, returned int", []),
    (numpy_stand_in(__bool__=raise_chained), ValueError, "chained", []),
    (numpy_stand_in(__bool__=raise_with_note), ValueError, "noted", ["first"]),
]


@pytest.mark.parametrize("name, switch", SWITCH_CALLS)
@pytest.mark.parametrize("stand_in, error_type, message, notes", FAILING_NUMPY)
def test_failing_numpy_boolean(checked, name, switch, stand_in, error_type, message, notes):
    function = getattr(checked, name)
    args = leading_arguments(name)
    assert_call_fails(
        lambda: function(*args, **{switch: stand_in()}),
        error_type, message, notes + [f"while processing '{switch}'"],
    )


def test_failing_conversion_keeps_cause_and_context(lookup):
    with pytest.raises(ValueError) as info:
        lookup.publicsuffix("a", keep_case=numpy_stand_in(__bool__=raise_chained)())
    assert type(info.value.__cause__) is KeyError
    assert info.value.__notes__ == ["while processing 'keep_case'"]


def test_refused_note_leaves_the_exception_as_it_was(checked):
    raised = NoteRefused("as it was")

    def raise_refusing(self):
        raise raised

    stand_in = numpy_stand_in(__bool__=raise_refusing)
    with pytest.raises(NoteRefused) as info:
        checked.is_public("a", icann_only=stand_in())
    assert info.value is raised
    assert getattr(info.value, "__notes__", None) is None


class Recorder:
    """Stand-ins that log the order in which the module converts its arguments."""

    def __init__(self):
        self.log = []

    def switch(self, label, truth=False):
        log = self.log

        def convert(_):
            log.append(label)
            return truth

        return numpy_stand_in(__bool__=convert)()

    def index(self, label, value=0):
        log = self.log

        class Logged:
            def __index__(self):
                log.append(label)
                return value

        return Logged()


def test_conversion_runs_in_parameter_order(lookup):
    recorder = Recorder()
    lookup.subdomain(
        keep_case=recorder.switch("keep_case"),
        icann_only=recorder.switch("icann_only"),
        accept_unknown=recorder.switch("accept_unknown", True),
        depth=recorder.index("depth"),
        domain="www.example.co.uk",
    )
    assert recorder.log == ["depth", "accept_unknown", "icann_only", "keep_case"]


# The first failing conversion wins and nothing behind it is looked at.
# (function, args, kwargs with recorders placed by name, type, message, note, converted before)
ORDER_FAILURES = [
    ("publicsuffix", (5,), {"accept_unknown": 2}, TypeError,
     "'int' object is not an instance of 'str'", "domain"),
    ("subdomain", (5, -1), {"accept_unknown": 1}, TypeError,
     "'int' object is not an instance of 'str'", "domain"),
    ("subdomain", ("\ud800", 1.0), {}, UnicodeEncodeError, None, "domain"),
    ("subdomain", ("a", -1), {"accept_unknown": 1}, OverflowError, None, "depth"),
    ("subdomain", ("a", 1), {"keep_case": 1, "icann_only": None, "accept_unknown": "x"},
     TypeError, "'str' object is not an instance of 'bool'", "accept_unknown"),
    ("publicsuffix", ("a",), {"keep_case": 1, "icann_only": None}, TypeError,
     "'None' is not an instance of 'bool'", "icann_only"),
    ("privateparts", ("a",), {"keep_case": 1.5, "accept_unknown": True}, TypeError,
     "'float' object is not an instance of 'bool'", "keep_case"),
]


@pytest.mark.parametrize("name, args, kwargs, error_type, message, parameter", ORDER_FAILURES)
def test_first_failing_conversion_wins(checked, name, args, kwargs, error_type, message, parameter):
    recorder = Recorder()
    kwargs = dict(kwargs)
    for switch in PARAMETERS[name]:
        if switch not in ("domain", "depth") and switch not in kwargs:
            kwargs[switch] = recorder.switch(switch)
    with pytest.raises(error_type) as info:
        getattr(checked, name)(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    order = PARAMETERS[name]
    assert all(order.index(label) < order.index(parameter) for label in recorder.log)


def test_nothing_is_converted_after_a_bad_domain(checked):
    recorder = Recorder()
    with pytest.raises(TypeError):
        checked.subdomain(
            b"a", recorder.index("depth"), accept_unknown=recorder.switch("accept_unknown")
        )
    assert recorder.log == []


def test_str_subclass_is_read_by_its_data(lookup):
    class Text(str):
        def __str__(self):
            return "example.com"

        def encode(self, *args, **kwargs):
            raise AssertionError("encode called")

    assert lookup.privatesuffix(Text("WWW.Example.CO.UK"), keep_case=True) == "Example.CO.UK"


# Every kind of call, good and failing, leaves reference counts and memory as they were.
def repeated_calls(lookup, domain):
    for _ in range(200):
        lookup.publicsuffix(domain)
        lookup.privatesuffix(domain, keep_case=True)
        lookup.is_public(domain)
        lookup.is_private(domain, icann_only=numpy.True_)
        lookup.privateparts(domain)
        lookup.subdomain(domain, 1)
        lookup.subdomain(domain, 2**64 - 1)
        for bad in (
            lambda: lookup.publicsuffix(domain, keep_case=1),
            lambda: lookup.subdomain(domain, -1),
            lambda: lookup.privateparts(domain, bogus=True),
            lambda: lookup.is_public(b"x"),
        ):
            try:
                bad()
            except (TypeError, OverflowError):
                pass


@pytest.mark.parametrize("domain", ["www.example.co.uk", "co.uk", "", "WWW.\u0130.CO.UK."])
def test_calls_hold_no_references(lookup, domain):
    domain = "".join(list(domain))
    singletons = (None, True, False)
    repeated_calls(lookup, domain)
    before = [sys.getrefcount(domain)] + [sys.getrefcount(obj) for obj in singletons]
    repeated_calls(lookup, domain)
    after = [sys.getrefcount(domain)] + [sys.getrefcount(obj) for obj in singletons]
    assert after[0] == before[0]
    # The singletons are shared with the rest of the interpreter, so allow a little drift.
    assert all(abs(a - b) < 50 for a, b in zip(after[1:], before[1:]))


def test_calls_leak_no_objects(lookup):
    repeated_calls(lookup, "www.example.co.uk")
    gc.collect()
    tracemalloc.start()
    try:
        first = tracemalloc.get_traced_memory()[0]
        for _ in range(10):
            repeated_calls(lookup, "www.example.co.uk")
        gc.collect()
        growth = tracemalloc.get_traced_memory()[0] - first
    finally:
        tracemalloc.stop()
    # 22,000 calls: a leaked result per call would be far beyond this.
    assert growth < 64 * 1024
