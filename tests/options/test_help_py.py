# SPDX-License-Identifier: MIT
"""Each program's --help against the options its parser takes.

The options a parser takes are the option names it compares arguments with, read
from its source; the options a help text lists are the option names in it. The two
must be the same set, so an option added to a parser without a word in --help (or
a help line left for an option that is gone) fails here.
"""
import os
import re
import subprocess
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLI = os.environ["KLYX_CLI"]
GUI = os.environ.get("KLYX_GUI", "")

# An option name standing alone in a string literal: "--json", "-h", "--simulate=".
LITERAL = re.compile(r'"(--?[a-z][a-z0-9-]*)(?:=[^"]*)?"')
# An option name in a help text, not part of a word such as klyxfs-cli.
LISTED = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def parsed(*files):
    names = set()
    for f in files:
        with open(os.path.join(SOURCE, f), encoding="utf-8") as src:
            names |= set(LITERAL.findall(src.read()))
    return names


def help_of(*argv):
    run = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    assert run.returncode == 0, (argv, run.returncode, run.stderr)
    assert run.stderr == "", (argv, run.stderr)
    return set(LISTED.findall(run.stdout))


def cli_commands():
    with open(os.path.join(SOURCE, "cli", "commands.def"), encoding="utf-8") as f:
        return re.findall(r"^COMMAND\((\w+),", f.read(), re.M)


class HelpListsWhatTheParserTakes(unittest.TestCase):
    GLOBAL = ("cli/session.cpp",)
    TOP = ("cli/main.cpp", "cli/commands.cpp") + GLOBAL

    def test_klyxfs_cli(self):
        every = parsed(*self.TOP, *("cli/cmd_%s.cpp" % c for c in cli_commands()))
        self.assertEqual(help_of(CLI, "--help"), every)
        self.assertEqual(help_of(CLI, "-h"), every)

    def test_each_klyxfs_cli_command(self):
        commands = cli_commands()
        self.assertIn("set", commands)
        for c in commands:
            with self.subTest(command=c):
                takes = parsed("cli/cmd_%s.cpp" % c, *self.GLOBAL)
                self.assertEqual(help_of(CLI, c, "--help") - {"-h", "--help"}, takes)
                self.assertEqual(help_of(CLI, "--simulate", c, "-h") - {"-h", "--help"}, takes)

    @unittest.skipUnless(GUI, "the Qt program is not built")
    def test_klyxfs(self):
        self.assertEqual(help_of(GUI, "--help"), parsed("app/program_options.cpp"))
        self.assertEqual(help_of(GUI, "-h"), parsed("app/program_options.cpp"))

    def test_version_is_answered_where_listed(self):
        for program in filter(None, (CLI, GUI)):
            with self.subTest(program=os.path.basename(program)):
                run = subprocess.run([program, "--version"], capture_output=True, text=True,
                                     timeout=30)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertRegex(run.stdout, r"^klyxfs(-cli)? \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    unittest.main()
