"""Every Python block of README.md and docs/*.md runs, as a reader would run it:
saved as a file in an empty folder and started there with bin/tavra-python, in a
fresh process that has no display unless the block asks for OpenGL
(```python opengl: under a virtual X server). An ```output block right after a
Python block holds lines that the example prints: each must come, in that
order, among the lines it printed (the modules' own messages may come between).
The links between the pages lead to pages and headings that exist."""
import glob
import os
import re
import shutil
import subprocess

import pytest

from conftest import BUILD, ROOT
from proctools import child_env, run_ended

PAGES = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
FENCE = re.compile(r"^```(.*)$")


def blocks(path):
    """The fenced blocks of a page: (line of the fence, info words, text)."""
    found, info, start, body = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = FENCE.match(line.rstrip("\n"))
            if info is None:
                if fence:
                    info, start, body = fence.group(1).split(), number, []
            elif fence and not fence.group(1):
                found.append((start, info, "".join(body)))
                info = None
            else:
                body.append(line)
    assert info is None, "{}:{}: a block is not closed".format(path, start)
    return found


def examples():
    """(page:line, code, options, expected output lines or None) of every Python block."""
    found = []
    for path in PAGES:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        page = blocks(path)
        for k, (start, info, text) in enumerate(page):
            if not info or info[0] != "python":
                continue
            expected = None
            if k + 1 < len(page):
                nxt_start, nxt_info, nxt_text = page[k + 1]
                end = start + text.count("\n") + 1
                between = lines[end:nxt_start - 1]
                if nxt_info == ["output"] and not any(line.strip() for line in between):
                    expected = nxt_text.splitlines()
            name = "{}:{}".format(os.path.relpath(path, ROOT), start)
            found.append(pytest.param(text, info[1:], expected, id=name))
    return found


def run_example(tmp_path, code, options):
    (tmp_path / "example.py").write_text(code, encoding="utf-8")
    env = child_env()
    for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH"):
        env.pop(name, None)
    env.update(TAVRA_BUILD=BUILD, TAVRA_NO_BUILD="1")
    launcher = []
    if "opengl" in options:
        if os.environ.get("DISPLAY"):
            env["DISPLAY"] = os.environ["DISPLAY"]
        elif shutil.which("xvfb-run"):
            launcher = ["xvfb-run", "-a"]
        else:
            pytest.skip("the example renders with OpenGL: no X display is set and xvfb-run is missing")
    return run_ended([*launcher, os.path.join(ROOT, "bin", "tavra-python"), "example.py"], 600, cwd=str(tmp_path),
                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@pytest.mark.parametrize("code,options,expected", examples())
def test_the_example_runs(tmp_path, code, options, expected):
    proc = run_example(tmp_path, code, options)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    if expected is not None:
        printed = iter(proc.stdout.splitlines())
        missing = next((line for line in expected if line not in printed), None)
        assert missing is None, "not printed here, in this order: {!r}\n{}".format(missing, proc.stdout[-3000:])


def slug(heading):
    """The anchor a heading gets: lower case, punctuation but - and _ dropped, blanks to -."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # headings outside code blocks
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return {slug(m.group(1)) for m in re.finditer(r"^#+ (.*)$", text, flags=re.M)}


def test_the_links_lead_somewhere():
    broken = []
    for path in PAGES:
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"^```.*?^```", "", f.read(), flags=re.S | re.M)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            to = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(to):
                broken.append((os.path.relpath(path, ROOT), target, "no such file"))
            elif anchor and to.endswith(".md") and anchor not in anchors(to):
                broken.append((os.path.relpath(path, ROOT), target, "no such heading"))
    assert not broken


def test_the_module_index_names_every_built_module():
    with open(os.path.join(ROOT, "docs", "modules.md"), encoding="utf-8") as f:
        listed = set(re.findall(r"^\| `([\w.]+)` \|", f.read(), flags=re.M))
    built = set()
    for top in ("plugins", "segypy", "pieseis"):
        for so in glob.glob(os.path.join(BUILD, "py", top, "**", "*.so"), recursive=True):
            rel = os.path.relpath(so, os.path.join(BUILD, "py")).split(".")[0]
            built.add(rel.replace(os.sep, "."))
    platform = os.path.join(ROOT, "platform")
    for py in glob.glob(os.path.join(platform, "**", "*.py"), recursive=True):
        if not py.endswith("__init__.py"):
            built.add(os.path.relpath(py, platform)[:-3].replace(os.sep, "."))
    # the test-only modules of src/testmod and the tour's own are left out
    built = {name for name in built if not name.startswith(("plugins.testmod", "_tour"))}
    assert sorted(built - listed) == [] and sorted(listed - built) == []
