#!/usr/bin/env python3
"""What a fleet's operators ask: -e on a release without its file, a fix
reference in either spelling, --owner by path, name and glob, --log windows,
--json -q, --metrics, and the words on standard error.

Usage: fleet_test.py path/to/qmxhist
"""
import json
import os
import re
import stat
import sys
import unittest

import json_test
import ops_test


class Exist(ops_test.Store):
    def test_a_release_without_its_file_has_nothing_installed(self):
        self.ok("-k")
        self.add("I", "orvell", "T9.0.0.7", "PR", "16/02/06 11:19")
        for kind, version in (("PR", "T9.1.0.1"), ("SP", "T9.1.1"), ("FX", "T9.1.1.5"),
                              ("FX", "T9.0.1.5")):
            r = self.run_tool("-e", "-t", kind, "orvell", version)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (0, b"Item does not exist\n", b""), (kind, version))
        # A store that cannot be read is no answer.
        os.chmod(self.hist, 0)
        try:
            if os.geteuid() != 0:
                r = self.run_tool("-e", "-t", "FX", "orvell", "T9.0.1.5")
                self.assertEqual(r.returncode, 4)
        finally:
            os.chmod(self.hist, 0o755)
        self.env["QMXHIST_BASEDIR"] = os.path.join(self.dir.name, "none")
        r = self.run_tool("-e", "-t", "FX", "orvell", "T9.1.1.5")
        self.assertEqual(r.returncode, 4)
        self.assertIn(b"Query failed", r.stderr)


class FixSpelling(ops_test.Store):
    def test_both_spellings_answer_alike(self):
        self.ok("-k")
        self.add("I", "orvell", "T9.0.0.7", "PR", "16/02/06 11:19")
        self.add("I", "orvell", "T9.0.1.20", "FX", "16/02/06 11:20")
        self.add("I", "orvell", "T9.0.1.0021", "FX", "16/02/06 11:21", "-r", "9.0.1.20")
        self.add("I", "orvell", "T9.0.1.22", "FX", "16/02/06 11:22", "-r", "9.0.1.0021")
        for short, padded in (("T9.0.1.20", "T9.0.1.0020"), ("T9.0.1.21", "T9.0.1.0021")):
            for args in (["-e", "-t", "FX", "orvell"], ["-m", "-t", "FX", "orvell"],
                         ["--json", "-s", "s", "orvell"]):
                a, b = self.run_tool(*args, short), self.run_tool(*args, padded)
                self.assertEqual((a.returncode, a.stdout), (b.returncode, b.stdout), args)
        # Every fix in one form with its parts, whichever way it was written.
        one = {"fix": "9.0.1.0021", "service_pack": 1, "number": 21}
        [facts] = self.lines("--facts")
        self.assertIn(one, facts["orvell"]["releases"]["9.0"]["fixes"])
        self.assertEqual([o for o in self.lines("--json", "-m", "-t", "FX", "orvell", "T9.0.1.20")
                          if o["fix"] == "9.0.1.0021"],
                         [dict(one, product="orvell", release="9.0")])
        required = [o["required_fixes"] for o in self.lines("--json", "-s", "r", "orvell", "T9.0")]
        self.assertEqual(required[3], [one])


class Owner(ops_test.Store):
    def test_by_path_name_glob_and_several(self):
        self.two_releases()
        cases = [
            (["/opt/orvell/bin/orvd"], ["T9.0.1.5", "T9.0.1.7"]),
            (["/opt/orvell//bin/orvd"], []),
            (["libq.so"], ["T9.0.1.5", "T9.1.1.1"]),
            (["/opt/orvell91/lib/*"], ["T9.1.1.1"]),
            (["*.so"], ["T9.0.1.5", "V9.0.2.3", "T9.1.1.1"]),
            (["lib/*"], ["T9.0.1.5", "V9.0.2.3", "T9.1.1.1"]),
            (["orv*"], ["T9.0.1.5", "T9.0.1.7"]),
            (["pack.so", "/opt/orvell91/lib/libq.so"], ["V9.0.2.3", "T9.1.1.1"]),
        ]
        for wanted, versions in cases:
            args = [a for w in wanted for a in ("--owner", w)]
            found = self.lines("--json", *args, status=1 if versions else 0)
            self.assertEqual([o["version"] for o in found], versions, wanted)
        # Two fixes shipped bin/orvd: the later one's copy is in place.
        r = self.run_tool("--owner", "orvd")
        self.assertEqual(r.stdout.decode().splitlines(), [
            "Orvell 9.0 FX T9.0.1.5 /opt/orvell/bin/orvd (replaced)",
            "Orvell 9.0 FX T9.0.1.7 /opt/orvell/bin/orvd (in place)"])
        self.assertEqual([o["in_place"] for o in self.lines("--json", "--owner", "orvd",
                                                            status=1)], [False, True])
        # Of several asked for, what nothing carries is named.
        r = self.run_tool("--owner", "orvd", "--owner", "nothing.so")
        self.assertEqual((r.returncode, r.stderr),
                         (1, b"qmxhist: no installed fix or pack carries nothing.so\n"))


class Window(ops_test.Store):
    def test_iso_days_and_minutes_at_either_end(self):
        self.two_releases()
        self.add("I", "orvell", "T9.1.1.2", "FX", "about noon")  # a date that does not read
        whole = self.lines("--json", "--log")
        self.assertIn("T9.1.1.2", [o["version"] for o in whole])
        cases = [
            (["--since", "2006-03-01"], "2006-03-01T10:00", "2006-03-02T10:00"),
            (["--since", "01/03/06"], "2006-03-01T10:00", "2006-03-02T10:00"),
            (["--since", "2006-02-17T09:00", "--until", "2006-02-18"],
             "2006-02-17T09:00", "2006-02-18T08:02"),
            (["--until", "2006-02-16T11:19"], "2006-02-16T11:19", "2006-02-16T11:19"),
            (["--since", "2006-02-16T11:20", "--until", "2006-02-16T11:20"],
             "2006-02-16T11:20", "2006-02-16T11:20"),
        ]
        for args, first, last in cases:
            r = self.run_tool("--json", "--log", *args)
            self.assertEqual(r.returncode, 0, args)
            whens = [json.loads(line)["when"] for line in r.stdout.decode().splitlines()]
            self.assertEqual((whens[0], whens[-1]), (first, last), args)
            self.assertEqual(whens, sorted(whens), args)
            self.assertNotIn(None, whens, args)
            # The record without a readable date is named, not shown.
            self.assertEqual(r.stderr.decode(),
                             f"qmxhist: {self.path('orvell-9.1')}: the date of T9.1.1.2 does not "
                             "read (about noon); left out of the window\n", args)
        for bad in ("2006-02-30T25:00", "2006-2-1", "16/02/2006", "2006-02-16T"):
            r = self.run_tool("--log", "--until", bad)
            self.assertEqual((r.returncode, r.stdout), (4, b""), bad)


class ProductList(ops_test.Store):
    def test_json_names_each_release_s_version_and_status(self):
        self.two_releases()
        self.add("I", "gateway", "B2.1.0.1", "PR", "01/03/06 10:00")
        self.add("U", "gateway", "B2.1", "PR", "01/03/06 11:00")
        self.assertEqual([(o["product"], o["release"], o["version"], o["status"])
                          for o in self.lines("--json", "-q")],
                         [("Orvell", "9.0", "V9.0.2.3", "V"), ("orvell", "9.1", "T9.1.0.2", "T")])
        every = self.lines("--json", "-q", "-s", "r")
        self.assertEqual([(o["product"], o["version"]) for o in every if o["product"] == "gateway"],
                         [("gateway", None), ("gateway", None)])


class Metrics(ops_test.Store):
    SAMPLE = re.compile(r'^([a-z_]+)(\{[^}]*\})? (\S+)$')

    def parse(self, text):
        series = {}
        for line in text.splitlines():
            if line.startswith("#"):
                self.assertRegex(line, r"^# (HELP|TYPE) qmxhist_[a-z_]+ .+$")
                continue
            name, labels, value = self.SAMPLE.match(line).groups()
            series[name + (labels or "")] = float(value)
        return series

    def test_the_series_and_a_file_written_whole(self):
        self.two_releases()
        self.add("I", "odd\"one", "T1.0.0.1", "PR", "03/03/06 10:00")
        r = self.run_tool("--metrics")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        series = self.parse(r.stdout.decode())
        self.assertEqual(series['qmxhist_release_info{product="orvell",release="9.0",'
                                'version="V9.0.2.3",status="V"}'], 1)
        self.assertEqual(series['qmxhist_fix_installed{product="orvell",release="9.0",'
                                'fix="9.0.2.0004"}'], 1)
        self.assertIn('qmxhist_release_info{product="odd\\"one",release="1.0",'
                      'version="T1.0.0.1",status="T"}', series)
        self.assertEqual(series["qmxhist_store_sound"], 1)
        # 03/03/06 10:00 local time, the store's latest record.
        import time
        self.assertEqual(series["qmxhist_last_change_timestamp_seconds"],
                         time.mktime((2006, 3, 3, 10, 0, 0, 0, 0, -1)))

        out = os.path.join(self.dir.name, "textfile")
        os.mkdir(out)
        target = os.path.join(out, "qmxhist.prom")
        self.ok("--metrics", target)
        self.assertEqual(os.listdir(out), ["qmxhist.prom"])
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o644)
        with open(target) as f:
            self.assertEqual(f.read(), r.stdout.decode())

        # A damaged release: the file still tells, and the run fails.
        with open(self.path("orvell-9.1"), "ab") as f:
            f.write(b"junk\n")
        r = self.run_tool("--metrics", target)
        self.assertEqual(r.returncode, 4)
        self.assertEqual(len(r.stderr.splitlines()), 1)
        with open(target) as f:
            series = self.parse(f.read())
        self.assertEqual(series["qmxhist_store_sound"], 0)
        self.assertNotIn('qmxhist_release_info{product="orvell",release="9.1",'
                         'version="T9.1.0.2",status="T"}', series)
        self.assertEqual(os.listdir(out), ["qmxhist.prom"])
        # A folder that is not there: an error, nothing written.
        r = self.run_tool("--metrics", os.path.join(self.dir.name, "none", "q.prom"))
        self.assertEqual(r.returncode, 4)


class Stderr(ops_test.Store):
    def test_errors_on_a_terminal_are_escaped(self):
        self.ok("-k")
        # A name no writer takes now, in a master file an older one wrote.
        evil = "orv\x1b[2Jell"
        self.add("I", "orvXell", "T9.0.0.7", "PR", "16/02/06 11:19")
        with open(self.path("master-0.0"), "rb") as f:
            master = f.read()
        with open(self.path("master-0.0"), "wb") as f:
            f.write(master.replace(b"orvXell", evil.encode()))
        os.rename(self.path("orvxell-9.0"), self.path(evil.lower() + "-9.0"))
        with open(self.path(evil.lower() + "-9.0"), "ab") as f:
            f.write(b"junk\n")
        out = ops_test.Terminal.on_terminal(self, "-w", status=4)
        self.assertNotIn(b"\x1b", out)
        self.assertIn(b"orv\\033[2Jell", out)
        # On a pipe, as it stands.
        self.assertIn(evil.encode(), self.run_tool("-w").stderr)

    def test_the_option_parser_speaks_as_qmxhist(self):
        for args, said in ((["-z"], "qmxhist: invalid option -- 'z'"),
                           (["--bogus"], "qmxhist: unrecognized option '--bogus'"),
                           (["-a"], "qmxhist: option requires an argument -- 'a'"),
                           (["--log", "--since"], "qmxhist: option '--since' requires an argument")):
            r = self.run_tool(*args)
            self.assertEqual((r.returncode, r.stderr.decode()), (4, said + "\n"), args)
            self.assertTrue(r.stdout.startswith(b"Usage: qmxhist"), args)


if __name__ == "__main__":
    json_test.TOOL = sys.argv.pop(1)
    unittest.main()
