"""Hosts of URLs: hostname() and is_ip() on the table of examples (the README's), against
urllib.parse and tldextract on generated URLs, and the url switch on every surface."""

from __future__ import annotations

import ipaddress
import string
import subprocess
import sys
import urllib.parse
from pathlib import Path

import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

import domainsuffix
from domainsuffix import arrow

# (text, host or None, is_ip): the README's table, and more of each rule.
EXAMPLES = [
    # Scheme, userinfo, port, path, query and fragment go; the case stays.
    ("https://www.BBC.co.uk/news", "www.BBC.co.uk", False),
    ("http://user:pw@shop.example.com:8080/a?b#c", "shop.example.com", False),
    ("svn+ssh://a@b@host.example/x", "host.example", False),
    ("//cdn.example.org/lib.js", "cdn.example.org", False),
    # Without a scheme, the text is host[:port][/path].
    ("example.com:8080", "example.com", False),
    ("example.com:", "example.com", False),
    ("forums.news.cnn.com/", "forums.news.cnn.com", False),
    ("example.com?next=http://other.example/", "example.com", False),
    ("mailto:someone@example.com", "example.com", False),
    ("b\u00fccher.de/buch", "b\u00fccher.de", False),
    ("example.com.", "example.com.", False),
    # Addresses are hosts, and is_ip says so.
    ("http://[2001:DB8::1]:443/", "2001:DB8::1", True),
    ("[::1]", "::1", True),
    ("http://[::ffff:192.0.2.1]/", "::ffff:192.0.2.1", True),
    ("http://192.0.2.1:8080/", "192.0.2.1", True),
    ("http://2130706433/", "2130706433", True),
    ("http://host.example.123/", "host.example.123", True),
    ("http://123.example/", "123.example", False),
    # No host: empty, unterminated or bad literal, bad port, controls or spaces.
    ("", None, False),
    ("http://", None, False),
    ("http:///path", None, False),
    ("http://user@:80/", None, False),
    ("/path/only", None, False),
    ("http://[::1/", None, False),
    ("http://[::1]x/", None, False),
    ("http://[v1.future]/", None, False),
    ("http://[1::2::3]/", None, False),
    ("http://a[b]/", None, False),
    ("http://example.com:http/", None, False),
    ("http://example.com:65536/", None, False),
    ("http://exa mple.com/", None, False),
    ("http://exa\tmple.com/", None, False),
    (" example.com", None, False),
    ("http://example.com\x00/", None, False),
]


@pytest.mark.parametrize("text, host, ip", EXAMPLES, ids=[repr(e[0]) for e in EXAMPLES])
def test_examples(text, host, ip):
    assert domainsuffix.hostname(text) == host
    assert domainsuffix.is_ip(text) is ip
    if host is not None:
        # A slice of the text, and asking again agrees.
        assert host in text
        assert domainsuffix.hostname(host) == host or ":" in host
        assert domainsuffix.is_ip(host) is ip


README_TEXTS = [
    "https://www.BBC.co.uk/news", "http://user:pw@shop.example.com:8080/a?b#c",
    "svn+ssh://a@b@host.example/x", "//cdn.example.org/lib.js", "example.com:8080",
    "http://[2001:DB8::1]:443/", "http://192.0.2.1:8080/", "http:///path", "http://[::1/",
    "http://example.com:http/", "http://exa mple.com/",
]


def test_readme_shows_rows_of_the_examples():
    readme = (Path(__file__).parents[2] / "README.md").read_text(encoding="utf-8")
    table = {text: (host, ip) for text, host, ip in EXAMPLES}
    for text in README_TEXTS:
        host, ip = table[text]
        row = next(line for line in readme.splitlines()
                   if line.startswith("| `") and f"`{text}`" in line.split(" | ")[0])
        assert f"| `{host}` | {ip} |" in row


def test_bare_addresses_are_ip():
    # What hostname() gives of a bracketed literal is an address too.
    for text in ["::1", "2001:db8::8:800:200c:417a", "::", "1:2:3:4:5:6:7:8"]:
        assert domainsuffix.hostname(text) is None and domainsuffix.is_ip(text)
    for text in ["cafe:beef", "example.com", "1:2:3:4:5:6:7:8:9"]:
        assert not domainsuffix.is_ip(text)


def test_the_whole_text_is_answered_as_itself():
    text = "www.example.com"
    assert domainsuffix.hostname(text) is text


@pytest.mark.parametrize("function", [domainsuffix.hostname, domainsuffix.is_ip])
def test_refusals(function):
    for wrong, error in [(5, TypeError), (b"example.com", TypeError), (None, TypeError),
                         ("ex\ud800ample.com", UnicodeEncodeError)]:
        with pytest.raises(error):
            function(wrong)
    with pytest.raises(TypeError):
        function()
    with pytest.raises(TypeError):
        function(text="example.com")


# ---- against urllib.parse, on URLs with "//" -------------------------------------------------

LABEL = st.text(string.ascii_letters + string.digits + "-", min_size=1, max_size=12)
NAME = st.lists(LABEL, min_size=1, max_size=5).map(".".join)
IPV4 = st.ip_addresses(v=4).map(str)
IPV6 = st.ip_addresses(v=6).flatmap(
    lambda a: st.sampled_from([a.compressed, a.exploded, a.compressed.upper()])
).map(lambda text: f"[{text}]")
HOST = st.one_of(NAME, NAME.map(str.upper), IPV4, IPV6)
# Userinfo, path, query and fragment of printable ASCII but the characters that end them.
USERINFO = st.text(string.ascii_letters + string.digits + "-._~!$&'()*+,;=:%", max_size=12)
REST = st.text(string.ascii_letters + string.digits + "-._~!$&'()*+,;=:@/?#%[]", max_size=20)
PORT = st.one_of(st.just(""), st.integers(0, 65535).map(lambda p: f":{p}"), st.just(":"))
SCHEME = st.sampled_from(["http://", "https://", "HTTP://", "svn+ssh://", "a.b-c://", "//"])
ENDING = st.sampled_from(["", "/", "?", "#"])


@st.composite
def urls(draw, scheme=SCHEME):
    userinfo = draw(st.one_of(st.just(""), USERINFO.map(lambda u: u + "@")))
    ending = draw(ENDING)
    rest = draw(REST) if ending else ""
    return draw(scheme) + userinfo + draw(HOST) + draw(PORT) + ending + rest


def urllib_host(text):
    """urlsplit's hostname, or None when it refuses the URL or its port."""
    try:
        parts = urllib.parse.urlsplit(text)
        parts.port
    except ValueError:
        return None
    return parts.hostname


@settings(max_examples=600, deadline=None)
@given(urls())
def test_urllib_agrees_on_generated_urls(url):
    expected = urllib_host(url)
    assume(expected is not None)
    host = domainsuffix.hostname(url)
    assert host is not None and host.lower() == expected.lower()
    is_address = domainsuffix.is_ip(url)
    try:
        ipaddress.ip_address(expected)
        assert is_address
    except ValueError:
        assert is_address == expected.split(".")[-1].isdigit()


AUTHORITY = st.text(string.ascii_letters + string.digits + ".-:@[]%", max_size=24)


@settings(max_examples=600, deadline=None)
@given(st.sampled_from(["http://", "//"]), AUTHORITY, ENDING)
def test_any_host_found_in_any_authority_is_urllibs(scheme, authority, ending):
    """Where both take an authority as a URL's, the hosts agree; where urllib takes one that
    has no host here, it is one of the differences docs/urls.md lists."""
    url = scheme + authority + ending
    expected = urllib_host(url)
    host = domainsuffix.hostname(url)
    if host is not None and expected is not None:
        assert host.lower() == expected.lower()
    elif expected is not None:
        hostport = authority.rpartition("@")[2]
        # A bracket outside a literal, a literal that is no IPv6 address, or text after it.
        assert "[" in hostport or "]" in hostport


# ---- against tldextract, on schemeless hosts ---------------------------------------------------

@pytest.fixture(scope="module")
def extract():
    tldextract = pytest.importorskip("tldextract")
    # Its own snapshot of the list, no URLs and no cache: it never fetches. The host is the
    # three parts joined again, whichever list split it.
    return tldextract.TLDExtract(suffix_list_urls=(), cache_dir=None, fallback_to_snapshot=True)


SCHEMELESS_HOST = st.one_of(NAME, NAME.map(str.title), IPV4)


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_tldextract_agrees_on_schemeless_hosts(extract, data):
    userinfo = data.draw(st.one_of(st.just(""), LABEL.map(lambda u: u + "@")))
    host = data.draw(SCHEMELESS_HOST)
    port = data.draw(st.one_of(st.just(""), st.integers(0, 65535).map(lambda p: f":{p}")))
    ending = data.draw(ENDING)
    rest = data.draw(st.text(string.ascii_letters + "/=&", max_size=10)) if ending else ""
    text = userinfo + host + port + ending + rest
    result = extract(text)
    theirs = ".".join(part for part in (result.subdomain, result.domain, result.suffix) if part)
    ours = domainsuffix.hostname(text)
    assert ours is not None and ours.lower() == theirs.lower()
    # Its addresses are dotted quads; a name ending in a number is one here too.
    if result.ipv4:
        assert domainsuffix.is_ip(text)
    elif not theirs.split(".")[-1].isdigit():
        assert not domainsuffix.is_ip(text)


# ---- the url switch on every surface -------------------------------------------------------

URLS = [
    "https://www.BBC.co.uk/news", "example.com:8080", "http://user@a.b.Example.CO.UK:80/x?y#z",
    "http://192.0.2.1/", "http://[::1]/", "http:///x", "ftp://", "http://forgot.her.name",
    "http://www.city.kawasaki.jp/", "example.test/x", "http://\u0130stanbul.com.tr/", "",
]
SCALARS = [
    ("publicsuffix_many", domainsuffix.publicsuffix, True),
    ("privatesuffix_many", domainsuffix.privatesuffix, True),
    ("is_public_many", domainsuffix.is_public, False),
    ("is_private_many", domainsuffix.is_private, False),
    ("privateparts_many", domainsuffix.privateparts, True),
    ("subdomain_many", lambda domain, **kw: domainsuffix.subdomain(domain, 1, **kw), True),
]


def composed(scalar, text, **switches):
    """hostname() then the scalar function: what url=True stands for."""
    host = domainsuffix.hostname(text)
    if host is None or domainsuffix.is_ip(text):
        host = ""  # answered as no domain: None or False
    return scalar(host, **switches)


def switch_sets(text_answers):
    sets = [{}, {"icann_only": True}, {"accept_unknown": False}]
    return sets + [{"keep_case": True}] if text_answers else sets


@pytest.mark.parametrize("name, scalar, text_answers", SCALARS, ids=[s[0] for s in SCALARS])
def test_batch_functions_take_hosts(name, scalar, text_answers):
    batch = getattr(domainsuffix, name)
    lead = (1,) if name == "subdomain_many" else ()
    for switches in switch_sets(text_answers):
        expected = [composed(scalar, text, **switches) for text in URLS]
        assert batch(URLS, *lead, url=True, **switches) == expected
        assert batch(iter(URLS), *lead, url=True, **switches) == expected
        # Off, a URL is a domain as before.
        assert batch(URLS, *lead, url=False, **switches) == [
            scalar(text, **switches) for text in URLS
        ]
    with pytest.raises(TypeError, match="while processing 'url'|bool"):
        batch(URLS, *lead, url=1)


def test_keep_case_cuts_from_the_url_as_written():
    assert domainsuffix.privatesuffix_many(["https://WWW.BBC.Co.Uk/x"], url=True,
                                           keep_case=True) == ["BBC.Co.Uk"]
    assert domainsuffix.privateparts_many(["https://WWW.BBC.Co.Uk/x"], url=True,
                                          keep_case=True) == [("WWW", "BBC.Co.Uk")]


def test_explain_takes_hosts():
    for text in URLS:
        expected = composed(domainsuffix.explain, text)
        assert domainsuffix.explain(text, url=True) == expected
    assert domainsuffix.explain("https://www.bbc.co.uk/", url=True).privatesuffix == "bbc.co.uk"
    assert domainsuffix.explain("http://[::1]/", url=True).length == 0


@given(st.text(max_size=40))
def test_any_text_answers_without_an_exception(text):
    assume(not any("\ud800" <= c <= "\udfff" for c in text))
    for name, _, _ in SCALARS:
        lead = (0,) if name == "subdomain_many" else ()
        getattr(domainsuffix, name)([text], *lead, url=True)
    domainsuffix.explain(text, url=True)
    host = domainsuffix.hostname(text)
    assert host is None or host in text


COLUMN_FUNCTIONS = [
    ("publicsuffix", ()), ("privatesuffix", ()), ("is_public", ()), ("is_private", ()),
    ("privateparts", ()), ("subdomain", (1,)),
]


@pytest.mark.parametrize("name, lead", COLUMN_FUNCTIONS, ids=[c[0] for c in COLUMN_FUNCTIONS])
def test_column_functions_take_hosts(name, lead):
    pyarrow = pytest.importorskip("pyarrow")
    batch = getattr(domainsuffix, f"{name}_many")
    column = [*URLS, None]
    keep = {} if name in ("is_public", "is_private") else {"keep_case": True}
    expected = [*batch(URLS, *lead, url=True, **keep), None]
    function = getattr(arrow, name)
    for made in [pyarrow.array(column), pyarrow.chunked_array([column[:5], column[5:]]),
                 pyarrow.array(column, pyarrow.string_view())]:
        got = function(made, *lead, url=True, **keep).to_pylist()
        if name == "privateparts":
            got = [None if parts is None else tuple(parts) for parts in got]
        assert got == expected
    pandas = pytest.importorskip("pandas")
    series = pandas.Series(column, dtype=object)
    got = function(series, *lead, url=True, **keep).tolist()
    if name == "is_public" or name == "is_private":
        got = [None if value is pandas.NA else value for value in got]
    assert got == [None if v is None else v for v in expected]


def test_a_long_column_of_urls_on_several_threads():
    pyarrow = pytest.importorskip("pyarrow")
    from domainsuffix import _columns

    rows = [URLS[i % len(URLS)] + "/" * (i % 3) for i in range(3 * _columns.BLOCK_ROWS + 5)]
    got = arrow.privateparts(pyarrow.array(rows), url=True, threads=4).to_pylist()
    assert [None if p is None else tuple(p) for p in got] == domainsuffix.privateparts_many(
        rows, url=True)


def test_a_column_row_that_is_not_utf8_is_refused_with_url():
    pyarrow = pytest.importorskip("pyarrow")
    column = pyarrow.array([b"http://a.com/caf\xe9"], pyarrow.binary()).view(pyarrow.string())
    with pytest.raises(ValueError):
        arrow.privatesuffix(column, url=True)


# ---- the command line --------------------------------------------------------------------


def run_cli(*arguments, text):
    return subprocess.run([sys.executable, "-m", "domainsuffix", *arguments], input=text,
                          capture_output=True, encoding="utf-8", check=False)


def test_cli_url_option_and_host_field():
    lines = "https://www.BBC.co.uk/news\nexample.com:8080\nhttp://[::1]/\nhttp:///x\n"
    done = run_cli("--url", "--fields", "domain,host,privatesuffix,is_private,section",
                   text=lines)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "https://www.BBC.co.uk/news\twww.BBC.co.uk\tbbc.co.uk\ttrue\ticann",
        "example.com:8080\texample.com\texample.com\ttrue\ticann",
        "http://[::1]/\t::1\t\tfalse\t",
        "http:///x\t\t\tfalse\t",
    ]
    done = run_cli("--url", "--json", "--keep-case", "--fields", "host,privatesuffix",
                   text="https://www.BBC.co.uk/news\nhttp://192.0.2.1/\n")
    assert done.stdout.splitlines() == [
        '{"host": "www.BBC.co.uk", "privatesuffix": "BBC.co.uk"}',
        '{"host": "192.0.2.1", "privatesuffix": null}',
    ]
    # Without --url a line is a domain, and the host field shows it as read.
    done = run_cli("--fields", "host,privatesuffix", text="https://www.BBC.co.uk/news\n")
    assert done.stdout == "https://www.BBC.co.uk/news\tco.uk/news\n"
    done = run_cli("--info", "--url", text="")
    assert done.returncode == 2 and "--info takes no --url" in done.stderr
