#!/usr/bin/env python3
"""Every example of the README runs as written.

The examples are the README's fenced blocks tagged `sh` (a line of three
backquotes and "sh" opens one). The build is installed into a temporary
directory, as a packager installs it, and each block then runs as one bash
script, with errexit and pipefail, in a fresh copy of the sample board
examples/board. That copy is the current directory, drive C: (KQ_DRIVE_C)
and KQ_DEF_DIR, as the README's guide sets them up; the installed bin/ comes
first on PATH, HOME is an empty directory and standard input is empty.
Every command must end with exit status 0, or with N when its line ends in
"# exit N". What is not to be run (configuration lines, synopses, the
commands that build the suite) is written as an indented block or fenced
with another tag.

  readme_test.py CMAKE BUILD-DIR INSTALL-PREFIX SOURCE-DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed import installed_tree  # noqa: E402

PREFIX = SOURCE = None

# Stops at the first command that fails and names it.
PROLOGUE = """set -eo pipefail
trap 'echo "README example: exit code $? from: $BASH_COMMAND" >&2' ERR
kq_expect() {  # expected status, actual status, the command
  [ "$2" -eq "$1" ] || { echo "README example: exit code $2, not $1, from: $3" >&2; exit 1; }
}
"""


def sh_blocks(text):
    """(line number, body) of every fenced block tagged sh."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if re.fullmatch(r"```sh\s*", lines[i]):
            start = i + 1
            end = start
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            blocks.append((start + 1, "\n".join(lines[start:end])))
            i = end
        i += 1
    return blocks


def script(body):
    """The block as a script; a line ending in "# exit N" is checked for N."""
    out = [PROLOGUE]
    for line in body.split("\n"):
        m = re.fullmatch(r"(.*?)\s+#\s*exit\s+(\d+)\s*", line)
        if m:
            command = m.group(1)
            quoted = "'" + command.replace("'", "'\\''") + "'"
            line = "if %s; then kq_s=0; else kq_s=$?; fi; kq_expect %s $kq_s %s" % (
                command, m.group(2), quoted)
        out.append(line)
    return "\n".join(out) + "\n"


def run_block(body):
    board = tempfile.mkdtemp(prefix="kqreadme.")
    home = tempfile.mkdtemp(prefix="kqhome.")
    try:
        shutil.rmtree(board)
        shutil.copytree(os.path.join(SOURCE, "examples", "board"), board, symlinks=True)
        env = {"PATH": os.path.join(PREFIX, "bin") + ":/usr/bin:/bin", "HOME": home,
               "KQ_DRIVE_C": board, "KQ_DEF_DIR": board, "LC_ALL": "C.UTF-8", "TERM": "dumb"}
        return subprocess.run(["bash", "-c", script(body)], cwd=board, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=120)
    finally:
        shutil.rmtree(board, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


class ReadmeExamples(unittest.TestCase):
    def test_every_example_runs(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            blocks = sh_blocks(f.read())
        self.assertTrue(blocks, "the README has no example (no block fenced as sh)")
        for line, body in blocks:
            with self.subTest(line=line, first=body.split("\n")[0]):
                r = run_block(body)
                self.assertEqual(r.returncode, 0, "README.md line %d:\n%s\n-- output:\n%s%s"
                                 % (line, body, r.stdout[-3000:], r.stderr[-3000:]))

    def test_the_conventions(self):
        text = "a\n```sh\nfalse   # exit 1\ntrue\n```\n    indented\n```text\nnot run\n```\n"
        self.assertEqual(sh_blocks(text), [(3, "false   # exit 1\ntrue")])
        cases = [("true", 0), ("false", 1), ("false   # exit 1", 0), ("true   # exit 1", 1),
                 ("sh -c 'exit 3'   # exit 3", 0), ("false\ntrue", 1)]
        for body, status in cases:
            with self.subTest(body=body):
                r = subprocess.run(["bash", "-c", script(body)], capture_output=True)
                self.assertEqual(r.returncode, status, r.stderr)


def main():
    global PREFIX, SOURCE
    cmake, build, prefix, SOURCE = sys.argv[1:5]
    with installed_tree(cmake, build, prefix) as PREFIX:
        prog = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
        return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
