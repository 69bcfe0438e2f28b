#!/usr/bin/env python3
"""The tool's JSON output (--json, --facts), read back with a JSON parser
(the operator options' own JSON: ops_test.py).

Usage: json_test.py path/to/qmxhist
"""
import codecs
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = None

RECORD_KEYS = [
    "product", "release", "version", "type", "operation", "status", "user", "location",
    "backup", "bespoke_id", "date", "time", "comment", "fix_details", "faults_fixed",
    "required_fixes", "installed",
]


def latin1_for_bad_bytes(err):
    """What the tool writes for a byte that is not part of valid UTF-8."""
    bad = err.object[err.start]
    return chr(bad), err.start + 1


codecs.register_error("qmx-latin1", latin1_for_bad_bytes)


def as_text(raw: bytes) -> str:
    return raw.decode("utf-8", errors="qmx-latin1")


class StoreCase(unittest.TestCase):
    """A test on a store of its own in a temporary folder (ops_test.py's too)."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="qmxhist-json.")
        self.env = dict(os.environ, QMXHIST_BASEDIR=self.dir.name)
        self.hist = os.path.join(self.dir.name, "Veldmark", "history")

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self, *args):
        return subprocess.run([TOOL, *args], env=self.env, capture_output=True)

    def ok(self, *args):
        r = self.run_tool(*args)
        self.assertEqual((r.returncode, r.stderr), (0, b""), args)
        return r.stdout


class JsonOutput(StoreCase):
    def lines(self, *args, status=0):
        """Runs a report and parses every line of it as one JSON object."""
        r = self.run_tool(*args)
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertEqual(r.stderr, b"")
        self.assertTrue(r.stdout == b"" or r.stdout.endswith(b"\n"))
        # strict: a raw control character inside a string is an error.
        objects = [json.loads(line, strict=True) for line in r.stdout.decode("utf-8").splitlines()]
        for o in objects:
            self.assertIsInstance(o, dict)
        return objects

    def make_orvell(self):
        self.ok("-k")
        self.ok("-a", "I", "-p", "orvell", "-v", "T9.0.0.7", "-t", "PR", "-n", "admin",
                "-l", "/opt/orvell", "-g", "16/02/06", "-h", "11:19")
        self.ok("-a", "I", "-p", "orvell", "-v", "T9.0.1.5", "-t", "FX", "-n", "admin",
                "-d", "lib/a.so;bin/b", "-f", "F100;F101", "-g", "16/02/06", "-h", "11:20")
        self.ok("-a", "I", "-p", "orvell", "-v", "T9.0.1.7", "-t", "FX", "-n", "ops",
                "-r", "9.0.1.5", "-c", "needs 1.5", "-g", "17/02/06", "-h", "09:00")

    def test_status_query_one_object_per_record(self):
        self.make_orvell()
        self.ok("-a", "U", "-p", "orvell", "-v", "T9.0.1.7", "-t", "FX", "-n", "ops",
                "-g", "18/02/06", "-h", "10:00")
        records = self.lines("--json", "-s", "r", "orvell", "T9.0")
        self.assertEqual([list(r) for r in records], [RECORD_KEYS] * 4)
        self.assertEqual(records[1], {
            "product": "orvell", "release": "9.0", "version": "T9.0.1.5", "type": "FX",
            "operation": "I", "status": "T", "user": "admin", "location": None, "backup": None,
            "bespoke_id": None, "date": "16/02/06", "time": "11:20", "comment": None,
            "fix_details": ["lib/a.so", "bin/b"], "faults_fixed": ["F100", "F101"],
            "required_fixes": [], "installed": True,
        })
        # "installed" is what the text report's Op shows.
        ops = self.ok("-s", "ro", "orvell", "T9.0").decode().split()[2::3]
        self.assertEqual([(r["version"], r["operation"], "I" if r["installed"] else "U")
                          for r in records],
                         [("T9.0.0.7", "I", ops[0]), ("T9.0.1.5", "I", ops[1]),
                          ("T9.0.1.7", "I", ops[2]), ("T9.0.1.7", "U", ops[3])])
        self.assertEqual(ops[3], "U")

        # The default report, the fix view, one record, and every release: the
        # same records the text reports print, whatever the field selectors say.
        current = self.lines("--json", "orvell", "T9.0")
        self.assertEqual([r["version"] for r in current], ["T9.0.0.7", "T9.0.1.5"])
        self.assertEqual(self.lines("-s", "fo", "--json", "orvell"), self.lines("--json", "-s", "f", "orvell", "T9.0"))
        one = self.lines("--json", "-s", "sg", "orvell", "T9.0.1.5")
        self.assertEqual([r["version"] for r in one], ["T9.0.1.5"])
        # --json wins over the machine-readable layout.
        self.assertEqual(self.lines("--json", "-j", "orvell", "T9.0"), current)

    def test_values_come_back_exactly(self):
        self.ok("-k")
        awkward = [
            b'quote " backslash \\ slash / pipe | semicolon-free',
            b"tab\ttab\x01\x1b\x7f",
            "Müller ü 日本 😀".encode("utf-8"),
            # Not UTF-8: Latin-1 text, a cut sequence, an overlong form, a surrogate.
            b"M\xfcller \xe2\x82x \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff",
        ]
        for i, value in enumerate(awkward):
            self.ok("-a", "I", "-p", "orvell", "-v", f"T9.{i}.0.1", "-t", "PR", "-n", value,
                    "-c", value, "-d", value.replace(b";", b"") + b";x", "-l", value)
            [record] = self.lines("--json", "-s", "r", "orvell", f"T9.{i}")
            text = as_text(value)
            self.assertEqual(record["user"], text)
            self.assertEqual(record["comment"], text)
            self.assertEqual(record["location"], text)
            self.assertEqual(record["fix_details"], [as_text(value.replace(b";", b"")), "x"])
        # A line end is refused in a new value, and one an older writer stored
        # still comes back exactly.
        r = self.run_tool("-a", "I", "-p", "orvell", "-v", "T9.9.0.1", "-t", "PR", "-n", "a",
                          "-c", "line\nfeed")
        self.assertEqual(r.returncode, 4)
        with open(os.path.join(self.hist, "orvell-9.0"), "ab") as f:
            f.write(b"SP=1\aN=2\aT=5\aO=1\aC=line\nfeed\rreturn\aD=01/01/06\aT=10:00\a\n")
        fix = self.lines("--json", "-s", "r", "orvell", "T9.0")[-1]
        self.assertEqual(fix["comment"], "line\nfeed\rreturn")
        # Valid UTF-8 is passed through as it stands, not escaped.
        out = self.run_tool("--json", "-s", "r", "orvell", "T9.2").stdout
        self.assertIn("Müller ü 日本 😀".encode("utf-8"), out)

        master = self.lines("--json", "-q", "-s", "r")
        self.assertEqual(len(master), len(awkward))
        self.assertEqual(master[0], {"product": "orvell", "release": "9.0",
                                     "version": "T9.0.0.1", "status": "T",
                                     "operation": "I", "user": as_text(awkward[0]),
                                     "date": master[0]["date"], "time": master[0]["time"],
                                     "installed": True})

    def test_questions_keep_their_exit_status(self):
        self.make_orvell()
        self.assertEqual(self.lines("--json", "-e", "-t", "FX", "orvell", "T9.0.1.5", status=1),
                         [{"product": "orvell", "version": "T9.0.1.5", "type": "FX",
                           "installed": True, "newer_installed": False}])
        self.assertEqual(self.lines("--json", "-e", "-t", "FX", "orvell", "T9.0.1.6", status=0)[0]
                         ["installed"], False)
        self.ok("-a", "I", "-p", "orvell", "-v", "T9.0.2.1", "-t", "SP", "-n", "admin")
        newer = self.lines("--json", "-e", "-t", "SP", "orvell", "T9.0.1", status=2)
        self.assertEqual((newer[0]["installed"], newer[0]["newer_installed"]), (False, True))

        self.assertEqual(self.lines("--json", "-y", "ORVELL"),
                         [{"product": "ORVELL", "release": "9.0", "version": "T9.0.2.1",
                           "location": None}])
        self.assertEqual(self.lines("--json", "-y", "gateway", status=1), [])

        self.ok("-a", "I", "-p", "gateway", "-v", "V2.1.0.1", "-t", "PR", "-n", "admin")
        self.ok("-a", "I", "-p", "gateway", "-v", "V2.1.1.3", "-t", "FX", "-n", "admin")
        self.ok("-a", "I", "-p", "gateway", "-v", "V2.1.1.4", "-t", "FX", "-n", "admin",
                "-r", "2.1.1.3")
        self.assertEqual(self.lines("--json", "-m", "-t", "FX", "gateway", "V2.1.1.3"),
                         [{"product": "gateway", "release": "2.1", "fix": "2.1.1.0004",
                           "service_pack": 1, "number": 4}])
        self.assertEqual(self.lines("--json", "-m", "-t", "FX", "gateway", "V2.1.1.4", status=1), [])
        self.assertEqual(
            [(p["product"], p["release"], p["installed"]) for p in self.lines("--json", "-q")],
            [("orvell", "9.0", True), ("gateway", "2.1", True)])

    def test_facts_tell_a_damaged_master_inside(self):
        self.ok("-k")
        with open(os.path.join(self.hist, "master-0.0"), "wb") as f:
            f.write(b"SP=9\aXX=1\a\n")
        r = self.run_tool("--facts")
        self.assertEqual(r.returncode, 0)
        facts = json.loads(r.stdout)
        self.assertEqual(list(facts), ["qmxhist"])
        self.assertEqual([(e["path"], e["line"]) for e in facts["qmxhist"]["errors"]],
                         [(os.path.join(self.hist, "master-0.0"), 1)])
        self.assertEqual(len(r.stderr.splitlines()), 1)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
