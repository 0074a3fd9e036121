"""The module object: its attributes, the function objects, and repeated import and exec.

Tests that change a module work on a private copy (fresh_lookup), never on the package's.
"""

from __future__ import annotations

import ctypes
import gc
import importlib
import inspect
import sys
import types

import pytest

import domainsuffix

NAMES = [
    "publicsuffix",
    "privatesuffix",
    "is_public",
    "is_private",
    "privateparts",
    "subdomain",
    "LIST_CHECKSUM",
]
FUNCTIONS = NAMES[:-1]

SWITCHES = "*, accept_unknown=True, icann_only=False, keep_case=False"
PREDICATE_SWITCHES = "*, accept_unknown=True, icann_only=False"
# (function, text signature, docstring)
DOCUMENTATION = [
    ("publicsuffix", f"(domain, {SWITCHES})",
     "Return the longest public suffix of *domain*, or None if it has none."),
    ("privatesuffix", f"(domain, {SWITCHES})",
     "Return the private suffix of *domain*: the public suffix plus one label.\n"
     "None if *domain* is entirely public, or invalid."),
    ("is_public", f"(domain, {PREDICATE_SWITCHES})",
     "Return whether *domain* is entirely a public suffix."),
    ("is_private", f"(domain, {PREDICATE_SWITCHES})",
     "Return whether *domain* is a private suffix or a subdomain of one."),
    ("privateparts", f"(domain, {SWITCHES})",
     "Return a tuple of the subdomain labels of *domain* followed by its private\n"
     "suffix, or None if it has no private suffix."),
    ("subdomain", f"(domain, depth, {SWITCHES})",
     "Return the suffix of *domain* reaching *depth* labels beyond its private\n"
     "suffix, or None if *domain* has too few labels. Depth 0 is the private\n"
     "suffix itself."),
]

_python = ctypes.PyDLL(None)
_get_def = _python.PyModule_GetDef
_get_def.restype = ctypes.c_void_p
_get_def.argtypes = [ctypes.py_object]
_exec_def = _python.PyModule_ExecDef
_exec_def.restype = ctypes.c_int
_exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]


def exec_again(module: types.ModuleType) -> None:
    """Runs the module's exec step once more on the same object.

    importlib cannot do this: the interpreter marks a multi-phase module as executed (its state
    pointer, allocated even for a size of 0) and skips it on reload or a second exec_module.
    """
    _exec_def(module, _get_def(module))


IMPORT_SYSTEM_NAMES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_module_docstring_is_empty_text(lookup, fresh_lookup):
    assert lookup.__doc__ == ""
    assert type(fresh_lookup.__doc__) is str and fresh_lookup.__doc__ == ""


def test_all_lists_the_seven_names_in_order(lookup):
    assert type(lookup.__all__) is list
    assert lookup.__all__ == NAMES
    assert domainsuffix.__all__[: len(NAMES)] == NAMES


def test_module_holds_exactly_its_names(fresh_lookup):
    assert set(vars(fresh_lookup)) == IMPORT_SYSTEM_NAMES | {"__all__"} | set(NAMES)


@pytest.mark.parametrize("module_name", ["domainsuffix._lookup", "domainsuffix"])
def test_star_import_binds_the_seven_names(module_name):
    namespace: dict[str, object] = {}
    exec(f"from {module_name} import *", namespace)
    del namespace["__builtins__"]
    module = sys.modules[module_name]
    assert sorted(namespace) == sorted(module.__all__)
    assert all(namespace[name] is getattr(module, name) for name in NAMES)


def test_package_binds_the_checksum_and_the_six_twins_from_extras(lookup):
    assert domainsuffix.LIST_CHECKSUM is lookup.LIST_CHECKSUM
    extras = domainsuffix._extras
    for name in FUNCTIONS:
        twin, original = getattr(domainsuffix, name), getattr(lookup, name)
        assert twin is getattr(extras, name) and twin is not original
        assert type(twin) is types.BuiltinFunctionType
        assert twin.__self__ is extras and twin.__module__ == "domainsuffix._extras"
        described = ("__name__", "__qualname__", "__text_signature__", "__doc__")
        assert [getattr(twin, a) for a in described] == [getattr(original, a) for a in described]


# A call through the package, and how _lookup's function answers or fails it.
TWIN_CALLS = [
    ("publicsuffix", ("www.Example.CO.uk",), {}),
    ("publicsuffix", ("a.example.unlistedtld",), {"accept_unknown": False}),
    ("privatesuffix", ("www.Example.co.uk",), {"keep_case": True}),
    ("privatesuffix", ("foo.blogspot.com",), {"icann_only": True}),
    ("is_public", ("co.uk",), {}),
    ("is_private", ("example.co.uk",), {"icann_only": True}),
    ("privateparts", ("a.b.Example.com",), {"keep_case": True}),
    ("subdomain", ("a.b.example.com", 1), {}),
    ("subdomain", ("a.b.example.com",), {"depth": 0}),
    ("privatesuffix", (b"example.com",), {}),
    ("privatesuffix", (), {}),
    ("privatesuffix", ("example.com", "x"), {}),
    ("is_public", ("example.com",), {"keep_case": True}),
    ("subdomain", ("a.example.com", -1), {}),
    ("subdomain", ("a.example.com", 2**64), {}),
    ("privateparts", ("example.com",), {"icann_only": 2}),
]


def outcome(function, args, kwargs):
    try:
        return ("answer", function(*args, **kwargs))
    except Exception as error:  # noqa: BLE001  (compared, not handled)
        return (type(error), str(error), getattr(error, "__notes__", None))


@pytest.mark.parametrize("name, args, kwargs", TWIN_CALLS)
def test_twins_answer_and_fail_as_the_originals(lookup, name, args, kwargs):
    assert outcome(getattr(domainsuffix, name), args, kwargs) == outcome(
        getattr(lookup, name), args, kwargs
    )


def specialised_calls(function, *args) -> set[str]:
    """The instructions of a call site of `function` once the interpreter has adapted it."""
    import dis

    # Written out: a call with *args is never specialised.
    def call(domain, depth=None):
        return function(domain) if depth is None else function(domain, depth)

    for _ in range(64):
        call(*args)
    return {i.opname for i in dis.get_instructions(call, adaptive=True) if "CALL" in i.opname}


@pytest.mark.skipif(not (3, 11) <= sys.version_info[:2] <= (3, 13),
                    reason="the adaptive instruction names of CPython 3.11 to 3.13")
@pytest.mark.parametrize("name", FUNCTIONS)
def test_the_package_functions_calls_are_specialised(name):
    # What the twins are for: _lookup's records carry METH_STATIC, which 3.11 does not specialise.
    opcode = "PRECALL_BUILTIN_FAST_WITH_KEYWORDS" if sys.version_info[:2] == (3, 11) else (
        "CALL_BUILTIN_FAST_WITH_KEYWORDS")
    args = ("www.example.com", 1) if name == "subdomain" else ("www.example.com",)
    assert opcode in specialised_calls(getattr(domainsuffix, name), *args)


@pytest.mark.parametrize("name, signature, doc", DOCUMENTATION)
def test_function_documentation(lookup, name, signature, doc):
    function = getattr(lookup, name)
    assert type(function) is types.BuiltinFunctionType
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    assert str(inspect.signature(function)) == signature


def test_subdomain_signature_parameters(lookup):
    parameters = inspect.signature(lookup.subdomain).parameters
    described = [(p.name, p.kind, p.default) for p in parameters.values()]
    assert described == [
        ("domain", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("depth", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("accept_unknown", inspect.Parameter.KEYWORD_ONLY, True),
        ("icann_only", inspect.Parameter.KEYWORD_ONLY, False),
        ("keep_case", inspect.Parameter.KEYWORD_ONLY, False),
    ]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_static_and_name_their_module(lookup, fresh_lookup, name):
    assert getattr(lookup, name).__self__ is None
    assert getattr(lookup, name).__module__ == "domainsuffix._lookup" == lookup.__name__
    assert getattr(fresh_lookup, name).__self__ is None
    assert getattr(fresh_lookup, name).__module__ == "_lookup" == fresh_lookup.__name__


def test_list_checksum_is_the_same_in_every_copy(lookup, fresh_lookup):
    assert type(lookup.LIST_CHECKSUM) is str
    assert fresh_lookup.LIST_CHECKSUM == lookup.LIST_CHECKSUM


def test_top_level_import(isolated_top_level_import):
    module = importlib.import_module("_lookup")
    assert module.__name__ == "_lookup"
    assert module.publicsuffix.__module__ == "_lookup"
    assert module.__all__ == NAMES
    assert module.publicsuffix("www.example.co.uk") == "co.uk"


def test_reimport_gives_new_objects_with_the_same_answers(isolated_top_level_import):
    first = importlib.import_module("_lookup")
    del sys.modules["_lookup"]
    second = importlib.import_module("_lookup")
    assert second is not first
    assert second.__all__ is not first.__all__
    for name in FUNCTIONS:
        assert getattr(second, name) is not getattr(first, name)
    assert second.LIST_CHECKSUM == first.LIST_CHECKSUM
    for module in (first, second):
        assert module.privateparts("a.b.example.co.uk") == ("a", "b", "example.co.uk")
        assert module.subdomain("a.b.example.co.uk", 1) == "b.example.co.uk"


def test_functions_keep_their_module_alive(new_lookup):
    module = new_lookup()
    function = module.privatesuffix
    del module
    gc.collect()
    assert function("www.example.co.uk") == "example.co.uk"


def test_reexec_appends_the_names_again_and_rebinds(fresh_lookup):
    old = {name: getattr(fresh_lookup, name) for name in FUNCTIONS}
    all_list = fresh_lookup.__all__
    exec_again(fresh_lookup)
    assert fresh_lookup.__all__ is all_list
    assert fresh_lookup.__all__ == NAMES + NAMES
    for name in FUNCTIONS:
        assert getattr(fresh_lookup, name) is not old[name]
        assert getattr(fresh_lookup, name).__module__ == "_lookup"
    assert fresh_lookup.publicsuffix("www.example.co.uk") == "co.uk"
    assert old["publicsuffix"]("www.example.co.uk") == "co.uk"


def test_reload_keeps_the_module_as_it_is(isolated_top_level_import):
    module = importlib.import_module("_lookup")
    first = module.publicsuffix
    assert importlib.reload(module) is module
    assert module.__all__ == NAMES
    assert module.publicsuffix is first
    assert module.publicsuffix("www.example.co.uk") == "co.uk"


class NameList(list):
    pass


class Holder:
    class Names:
        pass


def test_reexec_uses_a_list_subclass(fresh_lookup):
    fresh_lookup.__all__ = names = NameList(["extra"])
    exec_again(fresh_lookup)
    assert fresh_lookup.__all__ is names
    assert names == ["extra"] + NAMES


def test_reexec_without_all_starts_a_new_list(fresh_lookup):
    del fresh_lookup.__all__
    exec_again(fresh_lookup)
    assert type(fresh_lookup.__all__) is list
    assert fresh_lookup.__all__ == NAMES


@pytest.mark.parametrize(
    "replacement, type_name",
    [(tuple(NAMES), "tuple"), ("publicsuffix", "str"), (None, "NoneType"),
     (Holder.Names(), "Holder.Names")],
)
def test_reexec_refuses_an_all_that_is_not_a_list(fresh_lookup, replacement, type_name):
    fresh_lookup.__all__ = replacement
    before = fresh_lookup.publicsuffix
    with pytest.raises(TypeError) as info:
        exec_again(fresh_lookup)
    assert str(info.value) == f"'{type_name}' object is not an instance of 'list'"
    # The first export failed before setting anything.
    assert fresh_lookup.publicsuffix is before
    assert fresh_lookup.__all__ is replacement


class AllMissing(AttributeError):
    pass


def test_reexec_consults_module_getattr(fresh_lookup):
    # A missing __all__ goes through the module's __getattr__: an AttributeError (or subclass)
    # means "absent"; any other error, or a value that is not a list, ends the exec.
    del fresh_lookup.__all__

    def missing(name):
        raise AllMissing(name)

    fresh_lookup.__getattr__ = missing
    exec_again(fresh_lookup)
    assert fresh_lookup.__dict__["__all__"] == NAMES

    del fresh_lookup.__all__

    def broken(name):
        raise LookupError("no attributes today")

    fresh_lookup.__getattr__ = broken
    with pytest.raises(LookupError) as info:
        exec_again(fresh_lookup)
    assert str(info.value) == "no attributes today"
    assert "__all__" not in fresh_lookup.__dict__

    fresh_lookup.__getattr__ = lambda name: ("not", "a", "list")
    with pytest.raises(TypeError) as info:
        exec_again(fresh_lookup)
    assert str(info.value) == "'tuple' object is not an instance of 'list'"
