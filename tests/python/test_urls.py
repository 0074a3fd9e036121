"""Hosts of URLs: hostname() and is_ip() on the table of examples (the README's), against
urllib.parse and tldextract on generated URLs, and the url switch on every surface."""

from __future__ import annotations

import ipaddress
import json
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
    ("host.example.123/", "host.example.123", True),
    ("host.example.0x1f", "host.example.0x1f", True),
    ("http://123.example/", "123.example", False),
    # Web schemes as browsers read them: a backslash is a slash, the slashes after the colon
    # may be any or none, escapes are decoded, and IPv4 has its number forms.
    ("https://evil.example\\@www.example.com/", "evil.example", False),
    ("https://a.b.example.co.uk\\path", "a.b.example.co.uk", False),
    ("https:/www.example.com/", "www.example.com", False),
    ("https:www.example.com/", "www.example.com", False),
    ("HTTPS:host", "host", False),
    ("https:\\\\host\\", "host", False),
    ("https://host:8080\\x", "host", False),
    ("http:///path", "path", False),
    ("http://www.example.com%2e/", "www.example.com.", False),
    ("http://b%C3%BCcher.de/", "b\u00fccher.de", False),
    ("http://0x7f.0x1/", "0x7f.0x1", True),
    ("http://0177.1/", "0177.1", True),
    ("http://2130706433/", "2130706433", True),
    ("file://host.example/x", "host.example", False),
    # Other schemes and bare text keep their escapes and backslashes.
    ("foo://www.example.com%2e/", "www.example.com%2e", False),
    ("www.example.com%2e/", "www.example.com%2e", False),
    ("//a.example\\@b.example/", "b.example", False),
    # No host: empty, unterminated or bad literal, bad port, controls or spaces.
    ("", None, False),
    ("http://", None, False),
    ("foo:///path", None, False),
    ("http://user@/path", None, False),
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
    # What browsers refuse in a web host, decoded or not; names ending in a number that is no
    # IPv4 address; file's localhost and host-less forms.
    ("http://host.example.123/", None, False),
    ("http://1.2.3.256/", None, False),
    ("http://09/", None, False),
    ("http://a%2Fb.example/", None, False),
    ("http://a%25b.example/", None, False),
    ("http://a%zzb.example/", None, False),
    ("http://%FF.example/", None, False),
    ("http://a<b.example/", None, False),
    ("http://a|b.example/", None, False),
    ("file://localhost/x", None, False),
    ("file://user@host/", None, False),
    ("file:host", None, False),
]


@pytest.mark.parametrize("text, host, ip", EXAMPLES, ids=[repr(e[0]) for e in EXAMPLES])
def test_examples(text, host, ip):
    assert domainsuffix.hostname(text) == host
    assert domainsuffix.is_ip(text) is ip
    if host is not None:
        # A slice of the text (or of the text decoded), and asking again agrees.
        assert host in text or "%" in text
        assert domainsuffix.hostname(host) == host or ":" in host
        assert domainsuffix.is_ip(host) is ip


# Texts with no host whose path, query or port part ends in a number: no host is no address.
NO_HOST_ENDING_IN_A_NUMBER = [
    "http://exa mple.com/x.5", "http://example.com:99999/a.1", "http://user@/x.1", "?1.2.3.4",
    "http://[::1/1", "/a/1.2.3.4", "mailto:x@", "http://example.com:http/1",
]


@pytest.mark.parametrize("text", NO_HOST_ENDING_IN_A_NUMBER)
def test_text_without_a_host_is_no_address(text):
    assert domainsuffix.hostname(text) is None
    assert domainsuffix.is_ip(text) is False


README_TEXTS = [
    "https://www.BBC.co.uk/news", "http://user:pw@shop.example.com:8080/a?b#c",
    "https://evil.example\\@www.example.com/", "example.com:8080",
    "http://[2001:DB8::1]:443/", "http://192.0.2.1:8080/", "http://user@/path", "http://[::1/",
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
    for text in ["cafe:beef", "example.com", "1:2:3:4:5:6:7:8:9", "::1/", "[::1]x"]:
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


# ---- against urllib.parse, on URLs of other schemes with "//" --------------------------------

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
# Not the web schemes: browsers' reading of those is checked against a URL parser below.
SCHEME = st.sampled_from(["svn+ssh://", "a.b-c://", "git://", "HTTPX://", "//"])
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
        assert is_address == ends_in_number(expected)


def ends_in_number(host):
    """The last label, one trailing dot aside, is decimal, or 0x and hex digits."""
    label = host.removesuffix(".").rpartition(".")[2]
    if label.isascii() and label.isdigit():
        return True
    return label[:2].lower() == "0x" and all(c in string.hexdigits for c in label[2:])


AUTHORITY = st.text(string.ascii_letters + string.digits + ".-:@[]%", max_size=24)


@settings(max_examples=600, deadline=None)
@given(st.sampled_from(["foo://", "//"]), AUTHORITY, ENDING)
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
    elif not ends_in_number(theirs):
        assert not domainsuffix.is_ip(text)


# ---- against a WHATWG URL parser, on URLs of the web schemes -------------------------------

@pytest.fixture(scope="module")
def standard():
    """The host a browser takes from a URL, by ada's parser: None where it refuses the URL
    or finds an empty host (file's)."""
    ada = pytest.importorskip("ada_url")

    def host(text):
        try:
            found = ada.URL(text).hostname
        except ValueError:
            return None
        return found or None

    return host


WEB_SCHEME = st.sampled_from(["http", "https", "ws", "wss", "ftp", "file"]).flatmap(
    lambda name: st.sampled_from([name, name.upper(), name.capitalize()]))
SLASHES = st.text("/\\", max_size=4)
# Letters past ASCII that name mapping leaves letters: IDNA serialises them, no more.
IDN_LETTERS = "\u00fc\u00e9\u00f1\u00df\u03b4\u044f\u65e5\u672c\u00dc\u0416"
IDN_LABEL = st.text(string.ascii_lowercase + IDN_LETTERS, min_size=1, max_size=8).filter(
    lambda label: not label.isascii())
# Bytes a host may not hold, or that end or split it, and ones that are fine.
HOSTILE = st.sampled_from(list("<>^|%\\@:#?/[] \x00\x01\x7f\"'`{}!$&*+,;=~_") + ["%2", "%zz"])
WEB_NAME = st.one_of(
    NAME, NAME.map(str.upper),
    st.lists(st.one_of(LABEL, IDN_LABEL), min_size=1, max_size=4).map(".".join),
    st.tuples(NAME, HOSTILE, NAME).map("".join),
    NAME.map(lambda name: name + "."),
)
NUMBER = st.one_of(
    st.integers(0, 2**33).map(str),
    st.integers(0, 2**33).map(lambda n: f"0x{n:x}"),
    st.integers(0, 2**33).map(lambda n: f"0X{n:X}"),
    st.integers(0, 2**33).map(lambda n: f"0{n:o}"),
    st.sampled_from(["0x", "08", "0x1g", "00x1", "", "0000000000001"]),
)
IPV4_FORM = st.lists(NUMBER, min_size=1, max_size=5).map(".".join).flatmap(
    lambda quad: st.sampled_from([quad, quad + ".", "a." + quad, quad + ".a"]))


def escaped(text, draw):
    """Some characters of `text` written as %XX escapes of their UTF-8, in either case."""
    out = []
    for character in text:
        if draw(st.integers(0, 3)) == 0:
            digits = "".join(f"%{byte:02X}" for byte in character.encode())
            out.append(digits if draw(st.booleans()) else digits.lower())
        else:
            out.append(character)
    return "".join(out)


WEB_HOST = st.one_of(WEB_NAME, IPV4_FORM, IPV4, IPV6,
                     st.sampled_from(["[::1]x", "[v1.x]", "[::1", "::1]", "[fe80::1%25eth0]", "",
                                      "localhost", "LocalHost"]))
WEB_USERINFO = st.text(string.ascii_letters + "-.:%@\\ \t<>^|\x01", max_size=10)
WEB_PORT = st.sampled_from(["", ":", ":80", ":0080", ":000000000080", ":65535", ":65536",
                            ":99999999999", ":8a", ":%38", ": 80"])
WEB_ENDING = st.sampled_from(["", "/", "\\", "?", "#"])
WEB_REST = st.text(string.ascii_letters + "/\\?#@:%. ", max_size=12)


@st.composite
def web_urls(draw):
    host = draw(WEB_HOST)
    if draw(st.booleans()) and not host.startswith("["):
        host = escaped(host, draw)
    userinfo = draw(st.one_of(st.just(""), WEB_USERINFO.map(lambda u: u + "@")))
    ending = draw(WEB_ENDING)
    rest = draw(WEB_REST) if ending else ""
    return (draw(WEB_SCHEME) + ":" + draw(SLASHES) + userinfo + host + draw(WEB_PORT) + ending
            + rest)


def idna_only(host, standard):
    """The URL parser refuses `host` itself for what name mapping makes of it: the one
    reading of a host that is not ours (docs/urls.md)."""
    labels = host.lower().split(".")
    mapped = not host.isascii() or any(label.startswith("xn--") for label in labels)
    return mapped and standard("http://" + host + "/") is None


def assert_as_browsers_read(text, standard):
    ours, address, theirs = domainsuffix.hostname(text), domainsuffix.is_ip(text), standard(text)
    if ours is None and any(c in text for c in "\t\n\r"):
        # Browsers delete these anywhere in a URL; here they are bytes of the text, and in a
        # host they mean no host.
        return
    if theirs is None:
        assert ours is None or idna_only(ours, standard), (text, ours)
        assert ours is not None or not address
        return
    assert ours is not None, (text, theirs)
    assert "%" not in ours
    if theirs.startswith("["):
        assert address and ipaddress.ip_address(ours) == ipaddress.ip_address(theirs[1:-1])
    elif ours.isascii():
        # An address is written as the text has it; a browser writes it as a dotted quad.
        assert address == is_dotted_quad(theirs), (text, ours, theirs)
        assert (standard("http://" + ours + "/") if address else ours.lower()) == theirs
    else:
        assert not address and standard("http://" + ours + "/") == theirs, (text, ours, theirs)


def is_dotted_quad(host):
    try:
        return isinstance(ipaddress.ip_address(host), ipaddress.IPv4Address)
    except ValueError:
        return False


@settings(max_examples=3000, deadline=None)
@given(web_urls())
def test_web_urls_have_the_hosts_browsers_read(standard, url):
    assert_as_browsers_read(url, standard)


@settings(max_examples=1000, deadline=None)
@given(WEB_SCHEME, SLASHES, st.text(max_size=30))
def test_any_text_after_a_web_scheme_has_the_host_browsers_read(standard, scheme, slashes, rest):
    assume(not any("\ud800" <= c <= "\udfff" for c in rest))
    assume(not rest[-1:].isspace() and not rest[-1:] < " ")  # browsers strip what ends a URL
    assert_as_browsers_read(scheme + ":" + slashes + rest, standard)


WEB_EXAMPLES = [text for text, _, _ in EXAMPLES
                if text.split(":", 1)[0].lower() in ("http", "https", "ws", "wss", "ftp", "file")]


@pytest.mark.parametrize("text", WEB_EXAMPLES, ids=map(repr, WEB_EXAMPLES))
def test_examples_of_web_schemes_are_what_browsers_read(standard, text):
    assert_as_browsers_read(text, standard)


# ---- the url switch on every surface -------------------------------------------------------

URLS = [
    "https://www.BBC.co.uk/news", "example.com:8080", "http://user@a.b.Example.CO.UK:80/x?y#z",
    "http://192.0.2.1/", "http://[::1]/", "http:///x", "ftp://", "http://forgot.her.name",
    "http://www.city.kawasaki.jp/", "example.test/x", "http://\u0130stanbul.com.tr/", "",
    "https://evil.example\\@www.BBC.co.uk/", "http://WWW.Example.co.uk%2e/", "http://0x7f.1/",
    "http://caf%C3%A9.Example.%C3%A7om/x",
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


# The usual forms of URLs beside their near neighbours: hosts of every outcome (capitals, a
# trailing dot, empty labels, private and unknown suffixes, lengths about 64 bytes), ports good
# and bad, and what follows the host. The batch must read each as hostname() does.
USUAL_HOSTS = ["www.BBC.co.uk", "WWW.Example.COM.", "a..co.uk", ".co.uk", "co.uk.", "x",
               "foo.github.io", "a.b.unknowntld", "www.example.de", "0x7f.1", "192.0.2.1",
               "a" * 55 + ".co.uk", "b" * 57 + ".co.uk", "c" * 70 + ".com", "bücher.de"]
USUAL_FORMS = ["https://{}/", "HTTP://{}", "//{}/x", "{}", "{}:8080/x", "https://{}:443?q",
               "https://{}:", "https://{}:99999/", "https://{}\\x", "https://u@{}/",
               "{}://x", "https://{}#f", "https://{}%2e/", "https:///{}"]


# The batch and the column kernel read a run of items in whichever way suits how often their
# forms change: one form after another, and a new form at each item, are read both ways.
USUAL_ORDERS = {
    "one form after another": [form.format(host) for form in USUAL_FORMS for host in USUAL_HOSTS],
    "forms in turn": [form.format(host) for host in USUAL_HOSTS for form in USUAL_FORMS],
}


@pytest.mark.parametrize("order", USUAL_ORDERS)
@pytest.mark.parametrize("name, scalar, text_answers", SCALARS, ids=[s[0] for s in SCALARS])
def test_batch_reads_the_usual_forms_as_hostname_does(name, scalar, text_answers, order):
    batch = getattr(domainsuffix, name)
    lead = (1,) if name == "subdomain_many" else ()
    urls = USUAL_ORDERS[order]
    for switches in switch_sets(text_answers):
        expected = [composed(scalar, text, **switches) for text in urls]
        assert batch(urls, *lead, url=True, **switches) == expected
        assert batch(iter(urls), *lead, url=True, **switches) == expected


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


@pytest.mark.parametrize("order", USUAL_ORDERS)
def test_column_reads_the_usual_forms_as_hostname_does(order):
    pyarrow = pytest.importorskip("pyarrow")
    urls = USUAL_ORDERS[order]
    got = arrow.privateparts(pyarrow.array(urls), url=True, keep_case=True).to_pylist()
    assert [None if parts is None else tuple(parts) for parts in got] == [
        composed(domainsuffix.privateparts, url, keep_case=True) for url in urls]


def test_a_long_column_of_urls_on_several_threads():
    pyarrow = pytest.importorskip("pyarrow")
    from domainsuffix import _columns

    rows = [URLS[i % len(URLS)] + "/" * (i % 3) for i in range(3 * _columns.BLOCK_ROWS + 5)]
    got = arrow.privateparts(pyarrow.array(rows), url=True, threads=4).to_pylist()
    assert [None if p is None else tuple(p) for p in got] == domainsuffix.privateparts_many(
        rows, url=True)


# The row is read for ASCII a word at a time, the last word overlapping the others: a byte
# that is no UTF-8 counts wherever it falls, in the host or past it, in rows of any length.
@pytest.mark.parametrize("row", [
    b"http://a.com/caf\xe9", b"a.c\xe9", b"\xe9", b"http://\xe9", b"\xe9http://a.com/",
    b"http://a.com/\xe9/" + b"x" * 20, b"http://a.com/abc\xe9", b"http://a\xe9.com/",
    b"http://a.com/\xed\xa0\x80", b"http://b\xc3\xbccher.de/\xc3",
])
def test_a_column_row_that_is_not_utf8_is_refused_with_url(row):
    pyarrow = pytest.importorskip("pyarrow")
    column = pyarrow.array([b"http://a.com/", row], pyarrow.binary()).view(pyarrow.string())
    with pytest.raises(ValueError, match="row 1 of the column is not valid UTF-8"):
        arrow.privatesuffix(column, url=True)


@settings(max_examples=200, deadline=None)
@given(st.lists(web_urls(), min_size=1, max_size=12))  # empty columns: test_arrow.py
def test_every_surface_reduces_web_urls_to_their_hostname(urls):
    for name, scalar, text_answers in SCALARS:
        lead = (1,) if name == "subdomain_many" else ()
        keep = {"keep_case": True} if text_answers else {}
        expected = [composed(scalar, url, **keep) for url in urls]
        assert getattr(domainsuffix, name)(urls, *lead, url=True, **keep) == expected
    pyarrow = pytest.importorskip("pyarrow")
    got = arrow.privateparts(pyarrow.array(urls, pyarrow.string()), url=True,
                             keep_case=True).to_pylist()
    assert [None if parts is None else tuple(parts) for parts in got] == [
        composed(domainsuffix.privateparts, url, keep_case=True) for url in urls]


# ---- the command line --------------------------------------------------------------------


def run_cli(*arguments, text):
    return subprocess.run([sys.executable, "-m", "domainsuffix", *arguments], input=text,
                          capture_output=True, encoding="utf-8", check=False)


def test_cli_url_option_and_host_field():
    lines = ("https://www.BBC.co.uk/news\nexample.com:8080\nhttp://[::1]/\nhttp://user@/x\n"
             "http:///x\nhttps://evil.example\\@www.example.com/\nhttp://www.example.com%2e/\n")
    done = run_cli("--url", "--fields", "domain,host,privatesuffix,is_private,section",
                   text=lines)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "https://www.BBC.co.uk/news\twww.BBC.co.uk\tbbc.co.uk\ttrue\ticann",
        "example.com:8080\texample.com\texample.com\ttrue\ticann",
        "http://[::1]/\t::1\t\tfalse\t",
        "http://user@/x\t\t\tfalse\t",
        "http:///x\tx\t\tfalse\t",
        "https://evil.example\\\\@www.example.com/\tevil.example\tevil.example\ttrue\t",
        "http://www.example.com%2e/\twww.example.com.\texample.com\ttrue\ticann",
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


def test_cli_escapes_what_a_decoded_host_holds():
    # A host decoded from escapes holds characters its line does not: the line alone cannot
    # tell that the output needs escaping.
    lines = "http://a%22b.example/\nhttp://a%C2%85b.example/\nhttp://x%E2%80%A8y.example/\n"
    hosts = [domainsuffix.hostname(line) for line in lines.splitlines()]
    assert hosts == ['a"b.example', "a\x85b.example", "x\u2028y.example"]
    done = run_cli("--url", "--json", "--fields", "host,privatesuffix", text=lines)
    assert done.returncode == 0, done.stderr
    records = [json.loads(line) for line in done.stdout.split("\n")[:-1]]
    assert records == [{"host": host, "privatesuffix": host} for host in hosts]
    done = run_cli("--url", "--fields", "host", text=lines)
    assert done.stdout.split("\n")[:-1] == ['a"b.example', "a\\x85b.example", "x\\u2028y.example"]


@settings(max_examples=5, deadline=None)
@given(st.lists(web_urls().filter(lambda url: "\n" not in url and "\r" not in url),
                min_size=1, max_size=40))
def test_cli_hosts_of_web_urls_are_hostname(urls):
    done = run_cli("--url", "--json", "--fields", "host,privatesuffix", text="\n".join(urls) + "\n")
    assert done.returncode == 0, done.stderr
    assert [json.loads(line) for line in done.stdout.split("\n")[:-1]] == [
        {"host": domainsuffix.hostname(url),
         "privatesuffix": domainsuffix.privatesuffix_many([url], url=True)[0]} for url in urls]


@pytest.mark.parametrize("order", USUAL_ORDERS)
def test_cli_reads_the_usual_forms_as_hostname_does(order):
    urls = [url for url in USUAL_ORDERS[order] if "\n" not in url and "\r" not in url]
    done = run_cli("--url", "--json", "--keep-case", "--fields", "host,privatesuffix",
                   text="\n".join(urls) + "\n")
    assert done.returncode == 0, done.stderr
    assert [json.loads(line) for line in done.stdout.split("\n")[:-1]] == [
        {"host": domainsuffix.hostname(url),
         "privatesuffix": domainsuffix.privatesuffix_many([url], url=True, keep_case=True)[0]}
        for url in urls]
