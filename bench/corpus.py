"""The benchmark's fixed corpus: a few thousand mixed domains drawn from the list.

The corpus is rebuilt on every run from the list text and a fixed seed, so two runs on the
same list measure the same domains; its SHA-256 is printed next to the figures to show it.

    python bench/corpus.py                 # summary of the corpus
    python bench/corpus.py --write FILE    # the domains, one a line (UTF-8)
    python bench/corpus.py --rows          # summary of the category rows
    python bench/corpus.py --rows --write DIR  # each row's domains in DIR/ROW.txt
"""

from __future__ import annotations

import argparse
import hashlib
import random
import sys
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
LIST_PATH = REPO / "tools" / "table_gen" / "public_suffix_list.dat"

SEED = 20240517
DEFAULT_SIZE = 4000

# Share of each kind of domain, in percent; must add up to 100. Traffic is mostly plain
# registrable names and their www-style hosts; the rest exercises every other road.
KIND_SHARES = (
    ("registrable", 32),  # example.co.uk
    ("host", 20),  # www.example.co.uk
    ("deep", 10),  # a.b.c.d.example.co.uk
    ("public", 6),  # co.uk: the domain is a suffix
    ("unknown_tld", 8),  # example.notatld
    ("idn_unicode", 8),  # пример.рф, shop.公司.cn
    ("idn_ace", 8),  # xn--e1afmkfd.xn--p1ai
    ("wildcard", 4),  # under *.ck, *.kawasaki.jp and their exceptions
    ("invalid", 4),  # "", ".", a..b, .example.com, example.com..
)

# Overlays applied after a domain is built, in percent of the whole corpus.
MIXED_CASE_SHARE = 12
TRAILING_DOT_SHARE = 5

# The suffixes most real traffic ends in; the rest of the picks are uniform over the list.
POPULAR_SUFFIXES = (
    "com", "net", "org", "de", "co.uk", "ru", "jp", "br", "fr", "it", "nl", "io",
    "com.au", "in", "cn", "co.jp", "com.br", "pl", "es", "ca", "info", "eu", "ch", "co",
    "github.io", "blogspot.com", "herokuapp.com", "s3.amazonaws.com", "appspot.com",
)
POPULAR_SHARE = 60

SUBDOMAIN_WORDS = (
    "www", "mail", "api", "cdn", "m", "static", "img", "shop", "blog", "dev", "app",
    "login", "docs", "news", "media", "assets", "smtp", "ftp", "portal", "beta",
)

# Letters for internationalised labels, by script; no letter whose upper case changes length.
SCRIPTS = (
    "абвгдежзийклмнопрстуфхцчшщыэюя",
    "αβγδεζηθικλμνξοπρτυφχψω",
    "abcdefghijklmnopqrstuvwxyzäöüéèñçåø",
    "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可",
    "कखगघचछजझटठडढणतथदधनपफबभमयरलवशसह",
)

# Domains the list cannot read as names at all, plus shapes built around real suffixes.
FIXED_INVALID = ("", ".", "..", "...")


@dataclass(frozen=True)
class Rule:
    labels: tuple[str, ...]  # leftmost first, lowercase as the list writes them
    kind: str  # "rule", "wildcard" or "exception"
    icann: bool
    line: int


class ListError(Exception):
    pass


def read_rules(path: Path = LIST_PATH) -> tuple[list[Rule], str]:
    """The rules of the list and the SHA-256 of its bytes."""
    data = path.read_bytes()
    checksum = hashlib.sha256(data).hexdigest()
    rules: list[Rule] = []
    icann = None
    for number, raw in enumerate(data.decode("utf-8").splitlines(), start=1):
        line = raw.strip()
        if line.startswith("//"):
            if "===BEGIN ICANN DOMAINS===" in line:
                icann = True
            elif "===BEGIN PRIVATE DOMAINS===" in line:
                icann = False
            elif "===END " in line:
                icann = None
            continue
        if not line:
            continue
        if icann is None:
            raise ListError(f"{path}:{number}: rule outside both sections")
        text = line.split()[0]
        kind = "rule"
        if text.startswith("!"):
            kind, text = "exception", text[1:]
        labels = tuple(text.split("."))
        if any(not label for label in labels):
            raise ListError(f"{path}:{number}: empty label in rule '{line}'")
        if labels[0] == "*":
            kind, labels = "wildcard", labels[1:]
            if not labels:
                raise ListError(f"{path}:{number}: wildcard without a parent")
        if "*" in labels:
            raise ListError(f"{path}:{number}: '*' is allowed only as the leftmost label")
        rules.append(Rule(labels, kind, icann, number))
    if not rules:
        raise ListError(f"{path}: no rules")
    return rules, checksum


def ace(labels: tuple[str, ...] | list[str]) -> list[str]:
    """Each non-ASCII label as xn-- and its Punycode."""
    return [
        label if label.isascii() else "xn--" + label.encode("punycode").decode("ascii")
        for label in labels
    ]


class Builder:
    def __init__(self, rules: list[Rule], rng: random.Random) -> None:
        self.rng = rng
        self.rules = [r for r in rules if r.kind == "rule"]
        self.wildcards = [r for r in rules if r.kind == "wildcard"]
        self.exceptions = [r for r in rules if r.kind == "exception"]
        self.idn_rules = [r for r in self.rules if not all(lab.isascii() for lab in r.labels)]
        listed = {".".join(r.labels) for r in self.rules}
        self.popular = [tuple(s.split(".")) for s in POPULAR_SUFFIXES if s in listed]
        self.top_labels = {r.labels[-1] for r in rules}

    # ---- labels ------------------------------------------------------------------------
    def word(self) -> str:
        rng = self.rng
        consonants, vowels = "bcdfghklmnprstvwz", "aeiou"
        syllables = rng.randint(2, 5)
        text = "".join(rng.choice(consonants) + rng.choice(vowels) for _ in range(syllables))
        if rng.random() < 0.15:
            text += str(rng.randint(1, 99))
        if rng.random() < 0.1:
            text = text[:3] + "-" + text[3:]
        return text

    def unicode_word(self) -> str:
        letters = self.rng.choice(SCRIPTS)
        return "".join(self.rng.choice(letters) for _ in range(self.rng.randint(2, 8)))

    def suffix(self) -> tuple[str, ...]:
        if self.popular and self.rng.randrange(100) < POPULAR_SHARE:
            return self.rng.choice(self.popular)
        return self.rng.choice(self.rules).labels

    # ---- kinds -------------------------------------------------------------------------
    def registrable(self) -> list[str]:
        return [self.word(), *self.suffix()]

    def host(self) -> list[str]:
        return [self.rng.choice(SUBDOMAIN_WORDS), self.word(), *self.suffix()]

    def deep(self) -> list[str]:
        depth = self.rng.randint(3, 7)
        return [self.word() for _ in range(depth)] + [self.word(), *self.suffix()]

    def public(self) -> list[str]:
        return list(self.suffix())

    def unknown_tld(self) -> list[str]:
        tld = self.word()[:6].replace("-", "")
        while tld in self.top_labels:
            tld += "x"
        front = [self.word()] if self.rng.random() < 0.7 else []
        return [*front, self.word(), tld]

    def idn_unicode(self) -> list[str]:
        # An internationalised suffix, or a Unicode name under an ASCII one.
        if self.idn_rules and self.rng.random() < 0.6:
            suffix = self.rng.choice(self.idn_rules).labels
        else:
            suffix = self.suffix()
        front = [self.unicode_word()]
        if self.rng.random() < 0.3:
            front.insert(0, self.rng.choice(SUBDOMAIN_WORDS))
        return [*front, *suffix]

    def idn_ace(self) -> list[str]:
        return ace(self.idn_unicode())

    def wildcard(self) -> list[str]:
        if self.exceptions and self.rng.random() < 0.3:
            rule = self.rng.choice(self.exceptions)
            front = [self.word()] if self.rng.random() < 0.5 else []
            return [*front, *rule.labels]
        rule = self.rng.choice(self.wildcards)
        return [self.word() for _ in range(self.rng.randint(0, 3))] + list(rule.labels)

    def invalid(self) -> str:
        rng = self.rng
        labels = self.host()
        shape = rng.randrange(5)
        if shape == 0:
            return rng.choice(FIXED_INVALID)
        if shape == 1:
            return "." + ".".join(labels)
        if shape == 2:
            return ".".join(labels) + ".."
        spot = rng.randrange(1, len(labels))
        return ".".join(labels[:spot]) + ".." + ".".join(labels[spot:])

    # ---- overlays ----------------------------------------------------------------------
    def mixed_case(self, domain: str) -> str:
        rng = self.rng
        style = rng.randrange(3)
        if style == 0:
            return domain.upper()
        if style == 1:
            return ".".join(label[:1].upper() + label[1:] for label in domain.split("."))
        return "".join(ch.upper() if rng.random() < 0.4 else ch for ch in domain)


def build_corpus(size: int = DEFAULT_SIZE, seed: int = SEED, path: Path = LIST_PATH):
    """(domains, kinds, list checksum); kinds[i] names how domains[i] was made."""
    if sum(share for _, share in KIND_SHARES) != 100:
        raise ValueError("KIND_SHARES must add up to 100")
    rules, checksum = read_rules(path)
    rng = random.Random(seed)
    builder = Builder(rules, rng)
    domains: list[str] = []
    kinds: list[str] = []
    for kind, share in KIND_SHARES:
        make = getattr(builder, kind)
        for _ in range(size * share // 100):
            made = make()
            domain = made if isinstance(made, str) else ".".join(made)
            tag = kind
            if domain and rng.randrange(100) < MIXED_CASE_SHARE:
                domain = builder.mixed_case(domain)
                tag += "+case"
            if kind != "invalid" and rng.randrange(100) < TRAILING_DOT_SHARE:
                domain += "."
                tag += "+dot"
            domains.append(domain)
            kinds.append(tag)
    order = list(range(len(domains)))
    rng.shuffle(order)
    return [domains[i] for i in order], [kinds[i] for i in order], checksum


# Rows: one kind of name each, so that a change to one road through the lookup shows in its
# own figures instead of vanishing into the mix. Each row has its own generator, seeded from
# the corpus seed and the row's name, so adding a row leaves the others as they were.
ROWS = ("ascii", "upper", "long", "idn", "ace", "invalid", "trailing_dot")
ROW_SIZE = 1000
ASCII_KINDS = ("registrable", "host", "deep", "public", "unknown_tld", "wildcard")
# Name lengths in bytes of the long row: past the 64 bytes most names fit in, and past the
# 256 bytes the core lowers without the heap.
LONG_LENGTHS = ((65, 128, 50), (129, 256, 20), (257, 600, 30))


class RowBuilder(Builder):
    def __init__(self, rules: list[Rule], rng: random.Random) -> None:
        super().__init__(rules, rng)
        self.idn_tlds = [r for r in self.idn_rules if not r.labels[-1].isascii()]

    def ascii_name(self) -> str:
        # Only ASCII suffixes: the list's IDN rules belong to the idn and ace rows.
        while True:
            labels = getattr(self, self.rng.choice(ASCII_KINDS))()
            domain = ".".join(labels)
            if domain.isascii():
                return domain

    def row_ascii(self) -> str:
        return self.ascii_name()

    def row_upper(self) -> str:
        while True:
            domain = self.mixed_case(self.ascii_name())
            if domain != domain.lower():
                return domain

    def row_long(self) -> str:
        rng = self.rng
        low, high, _ = rng.choices(LONG_LENGTHS, weights=[w for *_, w in LONG_LENGTHS])[0]
        target = rng.randint(low, high)
        tail = ".".join(self.registrable())
        while not tail.isascii():  # length alone; Unicode has its own row
            tail = ".".join(self.registrable())
        labels: list[str] = []
        while len(tail) + sum(len(label) + 1 for label in labels) < target:
            if rng.random() < 0.2:  # a long label, up to the 63 bytes DNS allows
                labels.append("".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789")
                                      for _ in range(rng.randint(20, 63))))
            else:
                labels.append(self.word())
        return ".".join([*labels, tail])

    def row_idn(self) -> str:
        # Half under the list's internationalised TLDs (рф, 中国, ελ), half as the mixed
        # corpus makes them (any IDN rule, or a Unicode label under an ASCII suffix).
        while True:
            if self.idn_tlds and self.rng.random() < 0.5:
                suffix = self.rng.choice(self.idn_tlds).labels
                domain = ".".join([self.unicode_word(), *suffix])
            else:
                domain = ".".join(self.idn_unicode())
            if not domain.isascii():
                return domain

    def row_ace(self) -> str:
        while True:
            domain = ".".join(self.idn_ace())
            if "xn--" in domain:
                return domain

    def row_trailing_dot(self) -> str:
        return self.ascii_name() + "."


def build_rows(size: int = ROW_SIZE, seed: int = SEED, path: Path = LIST_PATH,
               rows: tuple[str, ...] = ROWS):
    """({row: domains}, list checksum)."""
    rules, checksum = read_rules(path)
    built = {}
    for row in rows:
        builder = RowBuilder(rules, random.Random(f"{seed}:{row}"))
        make = builder.invalid if row == "invalid" else getattr(builder, "row_" + row)
        built[row] = [make() for _ in range(size)]
    if "invalid" in built:  # every fixed shape at least once, whatever the draw
        built["invalid"][: len(FIXED_INVALID)] = FIXED_INVALID
    return built, checksum


def corpus_digest(domains: list[str]) -> str:
    return hashlib.sha256("\n".join(domains).encode("utf-8")).hexdigest()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, help=f"{DEFAULT_SIZE}; {ROW_SIZE} a row with --rows")
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--list", type=Path, default=LIST_PATH)
    parser.add_argument("--write", type=Path, help="write the domains, one a line")
    parser.add_argument("--rows", action="store_true",
                        help=f"the category rows ({ROW_SIZE} names each) instead; --write DIR")
    args = parser.parse_args(argv)
    if args.rows:
        return rows_main(args)
    try:
        domains, kinds, checksum = build_corpus(args.size or DEFAULT_SIZE, args.seed, args.list)
    except ListError as error:
        print(error, file=sys.stderr)
        return 1
    if args.write:
        args.write.write_text("".join(d + "\n" for d in domains), encoding="utf-8")
    print(f"list     {args.list} (sha256 {checksum})")
    print(f"corpus   {len(domains)} domains, seed {args.seed}, sha256 {corpus_digest(domains)}")
    counts: dict[str, int] = {}
    for kind in kinds:
        base = kind.split("+")[0]
        counts[base] = counts.get(base, 0) + 1
    for kind, _ in KIND_SHARES:
        print(f"  {kind:<12} {counts.get(kind, 0):>6}")
    print(f"  {'mixed case':<12} {sum('+case' in k for k in kinds):>6}")
    print(f"  {'trailing dot':<12} {sum('+dot' in k for k in kinds):>6}")
    print("examples:")
    for domain in domains[:12]:
        print(f"  {domain!r}")
    return 0


def rows_main(args) -> int:
    try:
        rows, checksum = build_rows(args.size or ROW_SIZE, args.seed, args.list)
    except ListError as error:
        print(error, file=sys.stderr)
        return 1
    print(f"list     {args.list} (sha256 {checksum})")
    print(f"{'row':<13} {'names':>6} {'bytes':>6} {'max':>5}  sha256            example")
    for row, domains in rows.items():
        if args.write:
            args.write.mkdir(parents=True, exist_ok=True)
            (args.write / f"{row}.txt").write_text("".join(d + "\n" for d in domains),
                                                   encoding="utf-8")
        sizes = [len(d.encode("utf-8")) for d in domains]
        print(f"{row:<13} {len(domains):>6} {sum(sizes) / len(sizes):>6.1f} {max(sizes):>5}"
              f"  {corpus_digest(domains)[:16]}  {domains[len(FIXED_INVALID)]!r:.60}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
