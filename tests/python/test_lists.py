"""Suffix lists read at run time: SuffixList, the suffixes= keyword, and the built-in list as one
of them. Each test's list is as small as its case allows; the full list shows that a run-time
table answers exactly as the compiled-in one."""

from __future__ import annotations

import inspect
import os
import pickle
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import domainsuffix
import domainsuffix.arrow
from conftest import LIST_PATH, REPO_ROOT
from domainsuffix import BUILTIN, SuffixList

sys.path.insert(0, str(REPO_ROOT / "bench"))
from corpus import build_corpus, build_rows  # noqa: E402

QUERIES = ("publicsuffix", "privatesuffix", "is_public", "is_private", "privateparts")
SWITCHES = [{}, {"icann_only": True}, {"accept_unknown": False}, {"keep_case": True}]


def small_list(icann: str, private: str = "") -> str:
    return (
        f"// ===BEGIN ICANN DOMAINS===\n{icann}// ===END ICANN DOMAINS===\n"
        f"// ===BEGIN PRIVATE DOMAINS===\n{private}// ===END PRIVATE DOMAINS===\n"
    )


@pytest.fixture(scope="module")
def full_list() -> SuffixList:
    return SuffixList.from_text(LIST_PATH.read_bytes())


# ---- a list from the compiled-in text answers as the built-in one ------------------------------


@pytest.fixture(scope="module")
def names() -> list[str]:
    domains, _, _ = build_corpus(4000)
    rows, _ = build_rows(300)
    return [*domains, *(name for row in rows.values() for name in row)]


def test_the_compiled_in_text_gives_the_built_in_table(full_list):
    assert full_list.checksum == domainsuffix.LIST_CHECKSUM == BUILTIN.checksum
    for figure in ("nodes", "edges", "label_bytes", "table_bytes", "rules"):
        assert getattr(full_list, figure) == getattr(BUILTIN, figure), figure


@pytest.mark.parametrize("switches", SWITCHES, ids=lambda s: ",".join(s) or "defaults")
def test_a_run_time_list_answers_as_the_built_in_one(full_list, names, switches):
    text_switches = switches
    match_switches = {k: v for k, v in switches.items() if k != "keep_case"}
    for query in QUERIES:
        given = text_switches if query not in ("is_public", "is_private") else match_switches
        expected = [getattr(domainsuffix, query)(name, **given) for name in names]
        assert [getattr(full_list, query)(name, **given) for name in names] == expected, query
        assert getattr(full_list, query + "_many")(names, **given) == expected, query
        assert getattr(domainsuffix, query + "_many")(names, suffixes=full_list, **given) == expected
    for depth in (0, 2):
        expected = [domainsuffix.subdomain(name, depth, **text_switches) for name in names]
        assert [full_list.subdomain(name, depth, **text_switches) for name in names] == expected
    expected = [domainsuffix.explain(name, **match_switches) for name in names]
    assert [full_list.explain(name, **match_switches) for name in names] == expected


def test_columns_through_a_run_time_list_answer_as_the_built_in_list(full_list, names):
    pa = pytest.importorskip("pyarrow")
    column = pa.array(names)
    for query in (*QUERIES, "subdomain"):
        function = getattr(domainsuffix.arrow, query)
        extra = {"depth": 1} if query == "subdomain" else {}
        assert function(column, suffixes=full_list, **extra).equals(function(column, **extra))


# ---- a small list whose every rule decides a case ---------------------------------------------

SMALL = small_list("com\nuk\nco.uk\n*.ck\n!www.ck\nрф\n", "blogspot.com\n")
EXTRA = ["corp.example.com", "*.dev.example.com"]

# (domain, privatesuffix by the built-in list's rules as they stand in SMALL, by SMALL with
# EXTRA, by SMALL with EXTRA and icann_only)
SMALL_CASES = [
    ("a.b.example.co.uk", "example.co.uk", "example.co.uk", "example.co.uk"),  # plain rule
    ("a.b.c.ck", "b.c.ck", "b.c.ck", "b.c.ck"),  # wildcard
    ("a.www.ck", "www.ck", "www.ck", "www.ck"),  # exception
    ("x.пример.рф", "пример.рф", "пример.рф", "пример.рф"),  # internationalised rule
    ("x.xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai",
     "xn--e1afmkfd.xn--p1ai"),  # its ACE twin
    ("a.me.blogspot.com", "me.blogspot.com", "me.blogspot.com", "blogspot.com"),  # private rule
    ("a.b.corp.example.com", "example.com", "b.corp.example.com", "example.com"),  # extra rule
    ("a.b.x.dev.example.com", "example.com", "b.x.dev.example.com", "example.com"),  # extra *.
    ("a.b.example.net", "example.net", "example.net", "example.net"),  # rule removed: net
]


@pytest.mark.parametrize("domain, plain, extended, icann", SMALL_CASES,
                         ids=[case[0] for case in SMALL_CASES])
def test_each_rule_of_a_small_list_decides_its_case(domain, plain, extended, icann):
    small = SuffixList.from_text(SMALL)
    with_extra = SuffixList.from_text(SMALL, extra=EXTRA)
    assert small.privatesuffix(domain) == plain
    assert with_extra.privatesuffix(domain) == extended
    assert with_extra.privatesuffix(domain, icann_only=True) == icann
    assert domainsuffix.privatesuffix_many([domain], suffixes=with_extra) == [extended]


def test_extra_rules_in_the_icann_section():
    icann = SuffixList.from_text(SMALL, extra=EXTRA, section="icann")
    assert icann.privatesuffix("a.b.corp.example.com", icann_only=True) == "b.corp.example.com"
    assert icann.explain("a.corp.example.com").section == "icann"
    assert SuffixList.from_text(SMALL, extra=EXTRA).explain("a.corp.example.com").section == "private"
    assert (icann.extra, icann.section) == (tuple(EXTRA), "icann")


def test_a_removed_rule_is_unknown_to_the_list():
    # "net" is in the built-in list, not in SMALL.
    assert domainsuffix.explain("a.example.net").kind == "rule"
    small = SuffixList.from_text(SMALL)
    assert small.explain("a.example.net").kind == "default"
    assert small.privatesuffix("a.example.net", accept_unknown=False) is None


def test_extended_adds_rules_to_a_list():
    small = SuffixList.from_text(SMALL)
    once = small.extended(["corp.example.com"])
    twice = once.extended(["*.dev.example.com"], section="icann")
    assert once.privatesuffix("a.b.corp.example.com") == "b.corp.example.com"
    assert twice.privatesuffix("a.b.corp.example.com") == "b.corp.example.com"
    assert twice.privatesuffix("a.b.x.dev.example.com", icann_only=True) == "b.x.dev.example.com"
    assert small.privatesuffix("a.b.corp.example.com") == "example.com"  # unchanged


def test_the_built_in_list_extended_keeps_its_answers(names):
    extended = BUILTIN.extended(["corp.example.com"])
    assert extended.checksum != BUILTIN.checksum
    assert extended.privatesuffix("a.b.corp.example.com") == "b.corp.example.com"
    others = [name for name in names if "corp.example.com" not in name.lower()]
    assert extended.privatesuffix_many(others) == domainsuffix.privatesuffix_many(others)
    assert [extended.explain(name) for name in others[:500]] == [
        domainsuffix.explain(name) for name in others[:500]
    ]


def test_header_lines_and_checksum():
    import hashlib

    text = "// VERSION: 2027-01-02_03-04-05_UTC\n// COMMIT: 0123abcd\n" + SMALL
    listed = SuffixList.from_text(text)
    assert (listed.version, listed.commit) == ("2027-01-02_03-04-05_UTC", "0123abcd")
    assert listed.checksum == hashlib.sha256(text.encode()).hexdigest()
    assert SuffixList.from_text(text.encode()).checksum == listed.checksum
    plain = SuffixList.from_text(SMALL)
    assert (plain.version, plain.commit) == (None, None)
    # Extra rules change the checksum: two lists that answer differently never share one.
    assert SuffixList.from_text(SMALL, extra=["x.com"]).checksum != plain.checksum
    assert (SuffixList.from_text(SMALL, extra=["x.com"]).checksum
            != SuffixList.from_text(SMALL, extra=["x.com"], section="icann").checksum)


def test_from_file_reads_the_file(tmp_path):
    path = tmp_path / "list.dat"
    path.write_text(SMALL, encoding="utf-8")
    for given in (path, str(path), bytes(path)):
        listed = SuffixList.from_file(given, extra=["corp.example.com"])
        assert listed.checksum == SuffixList.from_text(SMALL, extra=["corp.example.com"]).checksum
    assert SuffixList.from_file(LIST_PATH).checksum == domainsuffix.LIST_CHECKSUM


# ---- the methods are the functions ------------------------------------------------------------


def test_methods_take_the_functions_parameters():
    for name in (*QUERIES, "subdomain", "explain"):
        method = inspect.signature(getattr(SuffixList, name))
        function = inspect.signature(getattr(domainsuffix, name))
        assert list(method.parameters)[0] == "self"
        taken = [p for p in function.parameters.values() if p.name != "suffixes"]
        assert str(method.replace(parameters=list(method.parameters.values())[1:])) == str(
            function.replace(parameters=taken)
        ), name
        many = name + "_many"
        if hasattr(domainsuffix, many):
            method = inspect.signature(getattr(SuffixList, many))
            function = inspect.signature(getattr(domainsuffix, many))
            taken = [p for p in function.parameters.values() if p.name != "suffixes"]
            assert str(method.replace(parameters=list(method.parameters.values())[1:])) == str(
                function.replace(parameters=taken)
            ), many


# The same bad call of a function and of the method: the same exception and message.
BAD_CALLS = [
    ("publicsuffix", (), {}),
    ("publicsuffix", (3,), {}),
    ("publicsuffix", ("a.com",), {"keep_case": 2}),
    ("publicsuffix", ("a.com",), {"url": True}),
    ("subdomain", ("a.com", -1), {}),
    ("subdomain", ("a.com",), {}),
    ("is_public", ("a.com",), {"keep_case": True}),
    ("privatesuffix_many", ("a.com",), {}),
    ("privatesuffix_many", ([1],), {}),
    ("explain", ("a.com", "b"), {}),
]


@pytest.mark.parametrize("name, args, kwargs", BAD_CALLS)
def test_methods_fail_as_the_functions_do(name, args, kwargs):
    with pytest.raises(Exception) as function:
        getattr(domainsuffix, name)(*args, **kwargs)
    with pytest.raises(Exception) as method:
        getattr(BUILTIN, name)(*args, **kwargs)
    assert type(method.value) is type(function.value)
    assert str(method.value) == str(function.value)
    assert getattr(method.value, "__notes__", None) == getattr(function.value, "__notes__", None)


def test_suffixes_must_be_a_list():
    with pytest.raises(TypeError, match="'str' object is not an instance of 'SuffixList'") as raised:
        domainsuffix.privatesuffix_many(["a.com"], suffixes="list.dat")
    assert raised.value.__notes__ == ["while processing 'suffixes'"]
    with pytest.raises(TypeError, match="not an instance of 'SuffixList'"):
        domainsuffix.explain("a.com", suffixes=object())
    pa = pytest.importorskip("pyarrow")
    with pytest.raises(TypeError, match="not an instance of 'SuffixList'"):
        domainsuffix.arrow.privatesuffix(pa.array(["a.com"]), suffixes=1)
    # None is the built-in list.
    assert domainsuffix.privatesuffix_many(["a.b.co.uk"], suffixes=None) == ["b.co.uk"]


# ---- bad input: a clear error, and no list ----------------------------------------------------

BAD_TEXTS = [
    ("empty label", small_list("foo..bar\n"), "line 2: rule 'foo..bar': empty label"),
    ("outside a section", "com\n", "line 1: rule 'com' lies outside the ICANN and private sections"),
    ("never closed", "// ===BEGIN ICANN DOMAINS===\ncom\n",
     "line 2: the ICANN section opened at line 1 is never closed"),
    ("no rules", "", "line 1: the list holds no rules"),
    ("invalid UTF-8", b"// \xff\n" + small_list("com\n").encode(),
     "line 1: invalid UTF-8: byte 0xFF at column 4"),
    ("wildcard exception", small_list("!*.com\n"),
     "line 2: rule '!*.com': an exception rule cannot be a wildcard"),
    ("twins that differ", small_list("рф\n*.xn--p1ai\n"),
     "line 3: the rules for 'xn--p1ai' differ from those for its Unicode form 'рф'; write an "
     "internationalised name in its Unicode form only"),
]


@pytest.mark.parametrize("text, message", [case[1:] for case in BAD_TEXTS],
                         ids=[case[0] for case in BAD_TEXTS])
def test_bad_list_text(text, message):
    with pytest.raises(ValueError) as raised:
        SuffixList.from_text(text)
    assert str(raised.value) == message


BAD_EXTRA = [
    (["ok.example", "a..b"], "extra[1]: rule 'a..b': empty label"),
    (["two words"], "extra[0]: rule 'two words': white space in a rule"),
    ([""], "extra[0]: an empty rule"),
    (["// note"], "extra[0]: rule '// note': a comment is not a rule"),
    (["*"], "extra[0]: rule '*': a wildcard needs a name to stand under"),
    (["рф", "*.xn--p1ai"], "extra[1]: the rules for 'xn--p1ai' differ from those for its Unicode "
     "form 'рф'; write an internationalised name in its Unicode form only"),
]


@pytest.mark.parametrize("extra, message", BAD_EXTRA, ids=[case[1] for case in BAD_EXTRA])
def test_bad_extra_rules(extra, message):
    with pytest.raises(ValueError) as raised:
        SuffixList.from_text(small_list("com\n"), extra=extra)
    assert str(raised.value) == message


def test_bad_arguments():
    cases = [
        (TypeError, "from_text() takes a str or bytes, not 'int'", lambda: SuffixList.from_text(1)),
        (TypeError, "extra takes an iterable of rules, not a single rule",
         lambda: SuffixList.from_text(SMALL, extra="corp.example.com")),
        (TypeError, "extra[0] is a 'int', not a str", lambda: SuffixList.from_text(SMALL, extra=[1])),
        (ValueError, "section must be 'icann' or 'private', not 'public'",
         lambda: SuffixList.from_text(SMALL, section="public")),
        (TypeError, "from_text() got an unexpected keyword argument 'extras'",
         lambda: SuffixList.from_text(SMALL, extras=[])),
        (TypeError, "from_text() takes exactly one positional argument (2 given)",
         lambda: SuffixList.from_text(SMALL, [])),
    ]
    for kind, message, call in cases:
        with pytest.raises(kind) as raised:
            call()
        assert str(raised.value) == message


def test_bad_list_file(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        SuffixList.from_file(tmp_path / "missing.dat")
    assert raised.value.filename == tmp_path / "missing.dat"
    with pytest.raises(IsADirectoryError):
        SuffixList.from_file(tmp_path)
    path = tmp_path / "list.dat"
    path.write_text(small_list("foo..bar\n"))
    with pytest.raises(ValueError) as bad:
        SuffixList.from_file(path)
    assert str(bad.value) == f"{path}:2: rule 'foo..bar': empty label"


def test_a_list_too_large_for_a_field_names_the_field():
    rules = "".join(f"n{i}.no\n" for i in range(65536))
    with pytest.raises(ValueError) as raised:
        SuffixList.from_text(small_list("no\n" + rules))
    assert str(raised.value) == (
        "the list is too large for the table's field edge_count: "
        "more than 65,535 children under 'no'"
    )
    # One fewer fits, with no child index: its children are binary-searched.
    fits = SuffixList.from_text(small_list("no\n" + rules[: rules.index("n65535")]))
    assert fits.privatesuffix("a.b.n65534.no") == "b.n65534.no"


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a capped address space starves the sanitizer's own allocator")
def test_out_of_memory_is_memory_error():
    # In a process of its own whose address space is capped just above what it holds.
    code = f"""
import resource, domainsuffix
rules = "".join(f"n{{i}}.x{{i % 1000}}.no\\n" for i in range(300000))
text = "// ===BEGIN ICANN DOMAINS===\\n" + rules + "// ===END ICANN DOMAINS===\\n"
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (48 << 20), resource.RLIM_INFINITY))
try:
    domainsuffix.SuffixList.from_text(text)
except MemoryError:
    print("MemoryError")
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=120)
    assert result.stdout == "MemoryError\n", result.stderr


# ---- an immutable object -----------------------------------------------------------------------


def test_a_list_cannot_be_changed_made_or_subclassed():
    small = SuffixList.from_text(SMALL)
    for name in ("checksum", "version", "extra", "publicsuffix", "table"):
        with pytest.raises(AttributeError):
            setattr(small, name, None)
    with pytest.raises(TypeError):
        SuffixList()
    with pytest.raises(TypeError):
        type("Mine", (SuffixList,), {})
    with pytest.raises(TypeError):
        SuffixList.checksum = None


@pytest.mark.parametrize("which", ["built-in", "run-time"])
def test_the_rules_read_out_is_a_copy(which):
    # Changing what `rules` gave changes neither the list nor what --info reads.
    listed = domainsuffix.BUILTIN if which == "built-in" else SuffixList.from_text(SMALL)
    before = listed.rules
    given = listed.rules
    given["icann"]["plain"] = -1
    given["private"].clear()
    assert listed.rules == before


def test_threads_share_a_list_while_others_are_dropped(full_list, names):
    pa = pytest.importorskip("pyarrow")
    column = pa.array(names)
    expected = domainsuffix.arrow.privatesuffix(column)
    failures = []

    def work():
        for _ in range(5):
            mine = SuffixList.from_text(SMALL, extra=["corp.example.com"])
            got = domainsuffix.arrow.privatesuffix(column, suffixes=full_list, threads=2)
            if not got.equals(expected) or mine.privatesuffix("a.b.corp.example.com") != (
                "b.corp.example.com"
            ):
                failures.append(got)
            del mine

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures


def test_a_column_call_holds_its_list():
    pa = pytest.importorskip("pyarrow")
    column = pa.array([f"a{i}.corp.example.com" for i in range(50000)])
    answers = domainsuffix.arrow.privatesuffix(
        column, suffixes=SuffixList.from_text(SMALL, extra=["corp.example.com"]), threads=4
    )
    assert set(answers.to_pylist()) == {f"a{i}.corp.example.com" for i in range(50000)}


# ---- pickling ---------------------------------------------------------------------------------


def test_the_built_in_list_pickles_by_reference():
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(BUILTIN, protocol)
        assert pickle.loads(data) is BUILTIN
        assert len(data) < 100
    assert repr(BUILTIN) == "domainsuffix.BUILTIN" and BUILTIN.is_builtin


ROUND_TRIP = """
import pickle, sys
import domainsuffix
listed = pickle.loads(sys.stdin.buffer.read())
print(type(listed).__name__, listed.checksum, listed.extra, listed.section,
      listed.privatesuffix("a.b.corp.example.com"), listed.privatesuffix("a.b.c.ck"),
      listed.is_builtin)
"""


@pytest.mark.parametrize("make", [
    lambda: SuffixList.from_text(SMALL, extra=["corp.example.com"], section="icann"),
    lambda: SuffixList.from_text(SMALL.encode()).extended(["corp.example.com"]),
    lambda: SuffixList.from_file(LIST_PATH, extra=["corp.example.com"]),
    lambda: BUILTIN,
], ids=["from_text", "extended", "from_file", "builtin"])
def test_pickles_round_trip_in_a_fresh_process(make):
    listed = make()
    for protocol in (2, pickle.HIGHEST_PROTOCOL):
        result = subprocess.run([sys.executable, "-c", ROUND_TRIP], input=pickle.dumps(listed, protocol),
                                capture_output=True, timeout=120, check=True)
        assert result.stdout.decode().split() == [
            "SuffixList", listed.checksum, *str(listed.extra).split(), listed.section,
            listed.privatesuffix("a.b.corp.example.com"), listed.privatesuffix("a.b.c.ck"),
            str(listed.is_builtin),
        ]


def test_a_pickle_holds_the_text_not_the_table():
    small = SuffixList.from_text(SMALL)
    assert len(pickle.dumps(small)) < len(SMALL.encode()) + 200


def test_importing_the_package_loads_no_builder_until_a_list_is_used():
    code = ("import sys, domainsuffix; before = 'domainsuffix._lists' in sys.modules; "
            "domainsuffix.BUILTIN; print(before, 'domainsuffix._lists' in sys.modules)")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout == "False True\n"
