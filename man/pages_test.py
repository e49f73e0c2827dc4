#!/usr/bin/env python3
"""Every installed program has a man page that a sysop can rely on.

The build tree is installed into a temporary directory (DESTDIR=... cmake
--install), as a packager installs it. Then for every file in bin/:
  - share/man/man1/<program>.1.gz exists;
  - it renders without a single warning (groff -man -ww -z), a page that is
    only ".so man1/other.1" rendering as the page it names;
  - it has the sections a sysop looks for (NAME, SYNOPSIS, DESCRIPTION,
    EXIT STATUS, ENVIRONMENT, EXAMPLES);
  - it names every option that the program's usage text names.

The usage text is what the program prints, on either stream, when it is
started without arguments (standard input empty, in an empty directory).
The options it names are
  - words that begin with '-' ("-U", "-Cxxxx" as -C, "-P1000" as -P, "-h"),
  - upper-case words right after the program's own name ("KQCNFCFG START"),
  - upper-case words in double quotes ("UPDATE"),
  - upper-case words in a list joined by '|' ("ZIP|ARC|LZH").
A page names an option when its rendered text holds it as a word of its own
(-C in "-Cpath" or "-C path", but not in "-CRASH").

Programs that take no arguments at all are listed in NO_ARGUMENTS and are
not started (some of them stay resident or wait for keys).

  pages_test.py CMAKE BUILD-DIR INSTALL-PREFIX
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from installed import installed_tree  # noqa: E402

NO_ARGUMENTS = {"keyshow", "kqcomm", "kqcomm1", "numoff"}
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"]

PREFIX = None  # the installed tree: DESTDIR and the install prefix


def page_source(name, seen=()):
    """The groff source of a program's installed page, .so links followed."""
    path = os.path.join(PREFIX, "share", "man", "man1", name + ".1.gz")
    with gzip.open(path, "rt", encoding="utf-8") as f:
        text = f.read()
    m = re.fullmatch(r"\.so man1/([^\s/]+)\.1\s*", text)
    if m and m.group(1) not in seen:
        return page_source(m.group(1), seen + (name,))
    return text


def groff(source, *options):
    return subprocess.run(["groff", "-man", *options], input=source, capture_output=True,
                          text=True, timeout=60)


def rendered(source):
    # Plain text, no hyphenation and long lines, so that no option is split.
    r = groff(source, "-Tascii", "-P-cbou", "-rHY=0", "-rLL=250n")
    return r.stdout


def usage_text(program):
    with tempfile.TemporaryDirectory() as empty:
        env = {"PATH": os.path.join(PREFIX, "bin") + ":/usr/bin:/bin", "HOME": empty,
               "LC_ALL": "C.UTF-8", "TERM": "dumb"}
        r = subprocess.run([os.path.join(PREFIX, "bin", program)], cwd=empty, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    return (r.stdout + r.stderr).decode("latin-1")


def options_named(usage, program):
    found = set()
    for m in re.finditer(r"(?:^|(?<=[\s'\"\[(|]))(--?)([A-Za-z][A-Za-z0-9]*)", usage):
        dash, word = m.groups()
        # "-Cxxxx" and "-P1000" name -C and -P; "-REQUEST" and "-h" stand whole.
        if dash == "-" and word[0].isupper():
            word = re.match(r"[A-Z]+", word).group(0)
        found.add(dash + word)
    for m in re.finditer(r"\b%s[ \t]+([A-Z]{2,})\b" % re.escape(program.upper()), usage):
        found.add(m.group(1))
    found.update(re.findall(r'"([A-Z]{2,})"', usage))
    for m in re.finditer(r"\b[A-Z]{2,}(?:\|[A-Z]{2,})+\b", usage):
        found.update(m.group(0).split("|"))
    return found


def names(text, option):
    if option.startswith("-"):
        return re.search(r"(?<![A-Za-z0-9-])%s(?![A-Z])" % re.escape(option), text) is not None
    return re.search(r"\b%s\b" % re.escape(option), text) is not None


class InstalledPages(unittest.TestCase):
    def test_every_program_has_a_good_page(self):
        programs = sorted(os.listdir(os.path.join(PREFIX, "bin")))
        self.assertTrue(programs, "nothing was installed in bin/")
        for program in programs:
            with self.subTest(program=program):
                try:
                    source = page_source(program)
                except FileNotFoundError:
                    self.fail("%s has no man page: write man/%s.1" % (program, program))
                check = groff(source, "-ww", "-z")
                self.assertEqual(check.returncode, 0, check.stderr)
                self.assertEqual(check.stderr, "", "groff warns about man/%s.1" % program)
                headings = re.findall(r'^\.SH\s+"?([^"\n]*)"?\s*$', source, re.M)
                for section in SECTIONS:
                    self.assertIn(section, headings, "man/%s.1 has no %s section" % (program, section))
                if program in NO_ARGUMENTS:
                    continue
                text = rendered(source)
                usage = usage_text(program)
                missing = sorted(o for o in options_named(usage, program) if not names(text, o))
                self.assertEqual(missing, [], "man/%s.1 does not name what the usage text names:\n%s"
                                 % (program, usage))

    def test_the_options_of_a_usage_text(self):
        cases = [
            ("KQMAIL -OPTION  [-D] -Cxxxxx (-Oxxxxx or -Ixxxx) -Axxxx", "kqmail",
             {"-OPTION", "-D", "-C", "-O", "-I", "-A"}),
            ("'-Pxxxxx' ... specify '-P1000' ... de-compressed", "kqrepack", {"-P"}),
            ("usage: secdump [-h] SECTION-FILE...", "secdump", {"-h"}),
            ("   KQCNFCFG START  to start conferences", "kqcnfcfg", {"START"}),
            ('Where option is "NONE" to recompress', "kqfilcvt", {"NONE"}),
            ("usage: kqunpack ZIP|ARC|LZH|ZOO|AUTO BUNDLE", "kqunpack", {"ZIP", "ARC", "LZH", "ZOO", "AUTO"}),
            ("KQUSRINF KQINFO02.INF USERINFO.TXT", "kqusrinf", set()),
        ]
        for usage, program, want in cases:
            with self.subTest(usage=usage):
                self.assertEqual(options_named(usage, program), want)
        self.assertTrue(names("  -Cpath  the file", "-C"))
        self.assertFalse(names("  -CRASH net node", "-C"))
        self.assertFalse(names("  KQ-BBS.CFG", "-BBS"))


def main():
    global PREFIX
    cmake, build, prefix = sys.argv[1:4]
    with installed_tree(cmake, build, prefix) as PREFIX:
        prog = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
        return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
