"""Relations between the six answers that hold for every domain and switch setting, and the module
against the reference model, over domains built from real names of the list."""

from __future__ import annotations

import itertools

import pytest
from hypothesis import given, strategies as st

from reference_list import EXCEPTION, KNOWN_COUNTS, WILDCARD, ace_form, expected_answers

# Label characters: ASCII, characters whose lowering changes length or needs context, a few
# scripts of the list, and look-alikes of the dot that are no separators.
LABEL_ALPHABET = (
    "abcdefghijklmnopqrstuvwxyz0123456789-_"
    "ABCXYZ\u00e9\u00c9\u00df\u0130\u212a\u2126\u023a\u03a3\u03c3\u0391\u02b0\u0345'"
    "\u0440\u0444\u0420\u0424\u00f8\u00d8\u3002\uff0e\u4e2d\U00016ea0"
)
labels = st.text(alphabet=LABEL_ALPHABET, min_size=1, max_size=8)

# Capital forms a caller may write, beyond str.upper: three bytes for "k", a dotted I.
CAPITALS = {"k": ["K", "\u212a"], "i": ["I", "\u0130"], "\u03c3": ["\u03a3"], "\u03c9": ["\u2126"]}


@st.composite
def case_changes(draw, text: str) -> str:
    chars = []
    for char in text:
        choice = draw(st.integers(0, 3))
        if choice == 0 or not char.isalpha():
            chars.append(char)
        elif choice == 1 or char not in CAPITALS:
            chars.append(char.upper())
        else:
            chars.append(draw(st.sampled_from(CAPITALS[char])))
    return "".join(chars)


@st.composite
def domains(draw, suffix_list) -> str:
    """A name of the list (a rule, its ACE twin, a shorter tail of it, or nothing at all) with
    random labels in front, case changes, and sometimes a trailing dot or an empty label."""
    rule = draw(st.sampled_from(suffix_list.rules))
    name = ace_form(rule.name) if draw(st.booleans()) else rule.name
    tail = name.split(".")
    # Hypothesis favours the ends of a range, so the rarer shapes sit in its middle.
    shape = draw(st.integers(0, 9))
    if shape == 4:
        tail = []
    elif shape == 5:
        tail = tail[draw(st.integers(0, len(tail) - 1)) :]
    if rule.kind == WILDCARD and draw(st.booleans()):
        tail = [draw(labels)] + tail
    front = draw(st.lists(labels, max_size=3))
    parts = front + tail or [draw(labels)]
    if draw(st.integers(0, 15)) == 7:
        parts.insert(draw(st.integers(0, len(parts))), "")
    text = draw(case_changes(".".join(parts)))
    if draw(st.booleans()):
        text += "."
    return text


switch_settings = st.fixed_dictionaries(
    {"accept_unknown": st.booleans(), "icann_only": st.booleans(), "keep_case": st.booleans()}
)


def predicate_switches(switches):
    return {"accept_unknown": switches["accept_unknown"], "icann_only": switches["icann_only"]}


@pytest.fixture(scope="module")
def domain_strategy(suffix_list):
    return domains(suffix_list)


def test_invariants(lookup, unicode_case, domain_strategy):
    @given(domain_strategy, switch_settings)
    def check(domain, switches):
        domain = "".join(list(domain))  # a fresh object, so identity says something
        verbatim = domain.removesuffix(".")
        whole = verbatim if switches["keep_case"] else unicode_case.lower(verbatim)
        lowered = unicode_case.lower(verbatim)
        predicates = predicate_switches(switches)

        public = lookup.publicsuffix(domain, **switches)
        private = lookup.privatesuffix(domain, **switches)
        parts = lookup.privateparts(domain, **switches)
        is_public = lookup.is_public(domain, **predicates)
        is_private = lookup.is_private(domain, **predicates)

        assert is_private is (private is not None)
        assert (parts is None) == (private is None)
        if parts is not None:
            assert parts[-1] == private
            assert ".".join(parts) == whole
            assert all(part and "." not in part for part in parts[:-1])
            depth = len(parts) - 1
            assert lookup.subdomain(domain, depth, **switches) == whole
            assert lookup.subdomain(domain, depth + 1, **switches) is None
        assert lookup.subdomain(domain, 0, **switches) == private
        assert lookup.subdomain(domain, 2**64 - 1, **switches) is None

        public_lowered = lookup.publicsuffix(domain, **predicates)
        assert is_public is (public_lowered == lowered)
        assert not (is_public and is_private)
        if public is None:
            assert not is_public and not is_private

        texts = [public, private, lookup.subdomain(domain, 0, **switches)] + list(parts or ())
        for text in texts:
            if text is not None:
                assert type(text) is str
                assert not text.endswith(".")
                if len(text) > 1:  # one-character texts may be the interpreter's singletons
                    assert text is not domain

    check()


def test_invalid_domains_have_no_answers(lookup):
    @given(st.lists(st.sampled_from(["", "a", "CO", "uk", "\u212a"]), min_size=2, max_size=5),
           switch_settings)
    def check(pieces, switches):
        domain = ".".join(pieces)
        if "" not in domain.removesuffix(".").split("."):
            return
        assert lookup.publicsuffix(domain, **switches) is None
        assert lookup.privatesuffix(domain, **switches) is None
        assert lookup.privateparts(domain, **switches) is None
        assert lookup.subdomain(domain, 0, **switches) is None
        assert lookup.is_public(domain, **predicate_switches(switches)) is False
        assert lookup.is_private(domain, **predicate_switches(switches)) is False

    check()


def test_matches_the_reference_model(lookup, unicode_case, suffix_list, domain_strategy):
    @given(domain_strategy, switch_settings, st.integers(0, 4))
    def check(domain, switches, depth):
        expected = expected_answers(
            suffix_list, unicode_case.lower, domain, depth=depth, **switches
        )
        predicates = predicate_switches(switches)
        assert lookup.publicsuffix(domain, **switches) == expected["publicsuffix"]
        assert lookup.privatesuffix(domain, **switches) == expected["privatesuffix"]
        assert lookup.privateparts(domain, **switches) == expected["privateparts"]
        assert lookup.subdomain(domain, depth, **switches) == expected["subdomain"]
        assert lookup.is_public(domain, **predicates) is expected["is_public"]
        assert lookup.is_private(domain, **predicates) is expected["is_private"]

    check()


@pytest.mark.parametrize("domain, accept_unknown, icann_only, count", KNOWN_COUNTS)
def test_reference_model_gives_the_documented_counts(
    suffix_list, unicode_case, domain, accept_unknown, icann_only, count
):
    labels = unicode_case.lower(domain).split(".")
    assert suffix_list.match(labels, accept_unknown, icann_only) == count


def test_reference_model_reads_the_whole_list(suffix_list):
    # The figures of this build's list: distinct rules, then nodes with flags and all nodes.
    rules = {(r.name, r.kind, r.icann) for r in suffix_list.rules}
    assert len(rules) == 10239
    assert sum(kind == WILDCARD for _, kind, _ in rules) == 281
    assert sum(kind == EXCEPTION for _, kind, _ in rules) == 8
    assert sum(bool(flags) for flags in suffix_list.flags.values()) == 10698
    assert len(suffix_list.flags) + 1 == 11103


def test_every_rule_of_the_list(lookup, suffix_list):
    """Each rule's name, its twin, and the names one and two labels longer, in all four modes."""
    mismatches = []
    for rule in suffix_list.rules:
        for name in {rule.name, ace_form(rule.name)}:
            for domain in (name, "x." + name, "y.x." + name):
                labels = domain.split(".")
                for accept_unknown, icann_only in itertools.product([True, False], repeat=2):
                    count = suffix_list.match(labels, accept_unknown, icann_only)
                    expected = ".".join(labels[len(labels) - count :]) if count else None
                    answer = lookup.publicsuffix(
                        domain, accept_unknown=accept_unknown, icann_only=icann_only
                    )
                    if answer != expected:
                        mismatches.append((domain, accept_unknown, icann_only, answer, expected))
    assert mismatches[:20] == []
