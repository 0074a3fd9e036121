"""The examples of README.md and docs/ as a reader would try them: every `>>>` example runs in
one namespace per page, and every command of a `console` block runs in bash, each printing
exactly what the page shows (standard error included, as in a terminal)."""

from __future__ import annotations

import doctest
import io
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import domainsuffix._columns
import domainsuffix._extras

from conftest import REPO_ROOT

PAGES = [REPO_ROOT / "README.md", *sorted((REPO_ROOT / "docs").glob("*.md"))]
FENCE = re.compile(r"^```([\w-]*)[^\n]*\n(.*?)^```[ \t]*$", re.M | re.S)
# A console block whose output only some interpreters print (argparse's layout of help and
# usage changed in 3.13) follows a line such as <!-- console: CPython 3.11, 3.12 -->.
VERSIONS = re.compile(r"<!-- console: CPython ([\d., ]+) -->\n\Z")

# The files that the console blocks name, made in the folder they run in. domains.txt: seven
# domains, the empty line among them, then a line that is not UTF-8.
FILES = {
    "domains.txt": b"www.example.co.uk\nWWW.Example.CO.UK\nblog.example.uk.com\nfoo.bar.ck\n"
    b"www.ck\nexample.test\n\nab\xffc\n",
}


def page_id(page: Path) -> str:
    return str(page.relative_to(REPO_ROOT))


def console_blocks() -> list[tuple[str, int, str, list[str]]]:
    """Each console block: its page, its first line, its text and the versions it is for."""
    found = []
    for page in PAGES:
        text = page.read_text(encoding="utf-8")
        for match in FENCE.finditer(text):
            if match.group(1) == "console":
                line = text.count("\n", 0, match.start(2)) + 1
                versions = VERSIONS.search(text, 0, match.start())
                found.append((page_id(page), line, match.group(2),
                              versions.group(1).replace(" ", "").split(",") if versions else []))
    return found


def commands(block: str) -> list[tuple[str, str]]:
    """The block's commands, each with the output shown below it. A command line ending in a
    backslash goes on on the next line."""
    steps: list[tuple[str, list[str]]] = []
    continued = False
    for line in block.splitlines(keepends=True):
        if continued:
            steps[-1] = (steps[-1][0] + line, steps[-1][1])
        elif line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        else:
            raise AssertionError(f"output before the first command: {line!r}")
        continued = line.rstrip("\n").endswith("\\") and not steps[-1][1]
    return [(command, "".join(output)) for command, output in steps]


@pytest.mark.parametrize("page", PAGES, ids=page_id)
def test_python_examples(page: Path):
    # Fence lines would read as expected output; blank lines end an example just as well.
    text = re.sub(r"^```.*$", "", page.read_text(encoding="utf-8"), flags=re.M)
    examples = doctest.DocTestParser().get_doctest(text, {}, page.name, str(page), 0)
    if page.name == "README.md":
        assert examples.examples, "the README shows no >>> example"
    report = io.StringIO()
    runner = doctest.DocTestRunner(optionflags=0, verbose=False)
    runner.run(examples, out=report.write)
    assert runner.failures == 0, report.getvalue()


@pytest.fixture
def console_folder(tmp_path: Path) -> Path:
    for name, content in FILES.items():
        (tmp_path / name).write_bytes(content)
    return tmp_path


CONSOLE_BLOCKS = console_blocks()


@pytest.mark.parametrize(
    ("page", "line", "block", "versions"),
    CONSOLE_BLOCKS,
    ids=[f"{page}:{line}" for page, line, *_ in CONSOLE_BLOCKS],
)
def test_console_block(page: str, line: int, block: str, versions: list[str],
                       console_folder: Path):
    version = "%d.%d" % sys.version_info[:2]
    if versions and version not in versions:
        pytest.skip(f"the page shows what CPython {', '.join(versions)} print")
    # The interpreter under test comes first: its python and its domainsuffix command. A fixed
    # width, since argparse wraps help text to the terminal's.
    bin_dir = str(Path(sys.executable).parent)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], COLUMNS="80",
               LC_ALL="C.UTF-8")
    env.pop("PYTHONPATH", None)
    # The pages show a machine with x86-64-v3; this one may run another path.
    cpu_path = domainsuffix._extras._cpu_path()
    for command, expected in commands(block):
        expected = expected.replace("x86-64-v3", cpu_path)
        done = subprocess.run(["bash", "-c", command], cwd=console_folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        assert done.stdout.decode("utf-8", "replace") == expected, f"{page}:{line}: $ {command}"


def test_cli_reference_describes_every_option():
    # docs/cli.md is the command line's reference: each option that --help lists is described
    # in its text, not only shown in the --help block (which runs on some interpreters only).
    bin_dir = Path(sys.executable).parent
    env = dict(os.environ, PATH=str(bin_dir) + os.pathsep + os.environ["PATH"], COLUMNS="80")
    shown = subprocess.run(["domainsuffix", "--help"], env=env, capture_output=True, text=True,
                           timeout=60, check=True).stdout
    options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", shown))
    assert options >= {"--help", "--fields", "--json"}, shown
    page = (REPO_ROOT / "docs" / "cli.md").read_text(encoding="utf-8")
    prose = "".join(part for part in FENCE.split(page)[::3])
    missing = sorted(option for option in options
                     if not re.search(rf"{re.escape(option)}(?![\w-])", prose))
    assert not missing, f"docs/cli.md does not describe {missing}"


BLOCK_SIZE = re.compile(r"blocks\s+of\s+([\d,]+)\s+rows")


def test_pages_give_the_column_block_size():
    stated = {
        page_id(page): [int(n.replace(",", "")) for n in BLOCK_SIZE.findall(page.read_text("utf-8"))]
        for page in PAGES
    }
    assert stated["docs/columns.md"], "docs/columns.md no longer says how long a block is"
    for page, sizes in stated.items():
        assert all(size == domainsuffix._columns.BLOCK_ROWS for size in sizes), page
