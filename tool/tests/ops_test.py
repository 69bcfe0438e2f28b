#!/usr/bin/env python3
"""What an operator asks the store: --check, --log, --owner, --fixed, --facts,
the notice for a mistyped product, and values shown safely on a terminal.

Usage: ops_test.py path/to/qmxhist
"""
import json
import os
import pty
import sys
import unittest

import json_test


class Store(json_test.StoreCase):
    def add(self, op, product, version, kind, when, *more):
        date, time = when.split()
        self.ok("-a", op, "-p", product, "-v", version, "-t", kind, "-n", "admin",
                "-g", date, "-h", time, *more)

    def lines(self, *args, status=0):
        r = self.run_tool(*args)
        self.assertEqual(r.returncode, status, r.stderr)
        return [json.loads(line, strict=True) for line in r.stdout.decode().splitlines()]

    def path(self, name):
        return os.path.join(self.hist, name)

    def two_releases(self):
        """orvell 9.0 with two fixes (1.7 needs 1.5) and a pack group, 9.1 with a fix."""
        self.ok("-k")
        self.add("I", "Orvell", "T9.0.0.7", "PR", "16/02/06 11:19", "-l", "/opt/orvell")
        self.add("I", "orvell", "T9.0.1.5", "FX", "16/02/06 11:20", "-d", "lib/libq.so;bin/orvd",
                 "-f", "Q1203")
        self.add("I", "orvell", "T9.0.1.7", "FX", "17/02/06 09:00", "-d", "bin/orvd",
                 "-r", "9.0.1.5", "-c", "needs 1.5")
        self.add("I", "orvell", "V9.0.2.3", "SS", "18/02/06 08:00", "-d", "lib/pack.so")
        self.add("I", "orvell", "V9.0.2.4", "FX", "18/02/06 08:01", "-f", "Q2000")
        self.add("I", "orvell", "V9.0.2.3", "SE", "18/02/06 08:02")
        self.add("I", "orvell", "T9.1.0.2", "PR", "01/03/06 10:00", "-l", "/opt/orvell91")
        self.add("I", "orvell", "T9.1.1.1", "FX", "02/03/06 10:00", "-d", "lib/libq.so")


class JsonLines(Store):
    def test_every_report_over_every_release_is_json_lines(self):
        self.two_releases()
        for query in ([], ["-s", "r"], ["-s", "f"], ["-s", "rogn"]):
            r = self.run_tool("--json", *query, "orvell")
            self.assertEqual(r.returncode, 0, r.stderr)
            objects = [json.loads(line) for line in r.stdout.decode().splitlines()]
            self.assertTrue(objects and all(isinstance(o, dict) for o in objects), query)
            self.assertEqual({o["release"] for o in objects}, {"9.0", "9.1"}, query)
        # The text report keeps its separator.
        self.assertIn(b"-" * 50 + b"\n\n", self.ok("-s", "r", "orvell"))

    def test_one_form_of_a_fix_reference(self):
        self.two_releases()
        [fix] = [o for o in self.lines("--json", "-s", "r", "orvell", "T9.0")
                 if o["version"] == "T9.0.1.7"]
        removal = self.lines("--json", "-m", "-t", "FX", "orvell", "T9.0.1.5")
        self.assertEqual(fix["required_fixes"],
                         [{"fix": "9.0.1.0005", "service_pack": 1, "number": 5}])
        self.assertEqual([o["fix"] for o in removal], ["9.0.1.0007"])
        # The text report shows what the installer wrote.
        self.assertIn(b"Required: 9.0.1.5\n", self.ok("orvell", "T9.0"))

    def test_keys_are_snake_case(self):
        self.two_releases()
        self.add("U", "orvell", "T9.0.1.7", "FX", "19/02/06 10:00")

        def keys(value):
            if isinstance(value, dict):
                for k, v in value.items():
                    yield k
                    yield from keys(v)
            elif isinstance(value, list):
                for v in value:
                    yield from keys(v)

        found = set()
        open(self.path("Summary.ini.Ab12Cd"), "w").close()  # a finding for --check
        for args, status in ((["-s", "r", "orvell"], 0), (["-q", "-s", "r"], 0), (["--log"], 0),
                             (["--check"], 1), (["--owner", "bin/orvd"], 1), (["-y", "orvell"], 0),
                             (["-e", "-t", "FX", "orvell", "T9.0.1.5"], 1)):
            for o in self.lines("--json", *args, status=status):
                found.update(keys(o))
        [facts] = self.lines("--facts")
        # Release names ("9.0") are keys too; the rest are snake_case words.
        found.update(k for k in keys(facts) if k not in ("9.0", "9.1"))
        self.assertTrue(found)
        for k in found:
            self.assertRegex(k, r"^[a-z][a-z0-9]*(_[a-z0-9]+)*$")


class Log(Store):
    def test_records_of_every_file_merge_in_time_order(self):
        self.two_releases()
        # Dated by hand before the rest of its file, and in another century.
        self.add("I", "orvell", "T9.1.1.2", "FX", "31/12/99 23:59", "-c", "old\tone")
        self.add("U", "orvell", "T9.0", "PR", "01/01/07 00:00")  # removes 9.0 and its file
        self.add("I", "gateway", "V2.1.0.1", "PR", "01/03/06 10:00")

        log = self.lines("--json", "--log")
        whens = [o["when"] for o in log]
        self.assertEqual(whens, sorted(whens))
        self.assertEqual(whens[0], "1999-12-31T23:59")
        # Master records and release records, with the master first at a tie.
        self.assertEqual(
            [(o["when"], o["file"], o["product"], o["release"], o["type"], o["version"],
              o["operation"]) for o in log if o["when"] == "2006-03-01T10:00"],
            [("2006-03-01T10:00", "master", "orvell", "9.1", "master", "9.1.0.2", "I"),
             ("2006-03-01T10:00", "master", "gateway", "2.1", "master", "2.1.0.1", "I"),
             ("2006-03-01T10:00", "release", "orvell", "9.1", "PR", "T9.1.0.2", "I"),
             ("2006-03-01T10:00", "release", "gateway", "2.1", "PR", "V2.1.0.1", "I")])
        # The removed release's file is gone; its master records stay.
        self.assertEqual([(o["release"], o["operation"], o["when"]) for o in log
                          if o["file"] == "master" and o["release"] == "9.0"],
                         [("9.0", "I", "2006-02-16T11:19"), ("9.0", "U", "2007-01-01T00:00")])
        self.assertFalse([o for o in log if o["file"] == "release" and o["release"] == "9.0"])

        text = self.ok("--log").decode().splitlines()
        self.assertEqual(len(text), len(log))
        self.assertEqual(text[0], "31/12/99 23:59 orvell 9.1 FX T9.1.1.2 I admin old\tone")
        self.assertIn("01/01/07 00:00 orvell 9.0 master 9.0.0.0 U admin", text)

        since = self.lines("--json", "--log", "--since", "02/03/06", "orvell")
        self.assertEqual([(o["when"], o["version"]) for o in since],
                         [("2006-03-02T10:00", "T9.1.1.1"), ("2007-01-01T00:00", "9.0.0.0")])

    def test_master_records_that_never_took_effect(self):
        self.two_releases()
        # An upgrade killed between the master's record and the release's, and
        # a first install killed before the release's file was made.
        with open(self.path("master-0.0"), "ab") as f:
            f.write(b"SP=9\aN=1\aT=0\aO=1\aST=0\aUN=admin\aTL=0.8\aC=orvell\aD=01/01/07\aT=10:00\a\n"
                    b"SP=7\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.1\aC=orvell\aD=01/01/07\aT=11:00\a\n")
        log = self.lines("--json", "--log")
        self.assertEqual([(o["release"], o["version"]) for o in log if "took_effect" in o],
                         [("9.1", "9.1.0.8"), ("7.0", "7.0.0.1")])
        self.assertEqual([o["took_effect"] for o in log if "took_effect" in o], [False, False])
        text = self.ok("--log").decode().splitlines()
        self.assertIn("01/01/07 10:00 orvell 9.1 master 9.1.0.8 I admin (never took effect)", text)
        self.assertEqual(len([t for t in text if t.endswith("(never took effect)")]), 2)

    def test_years_and_dates_that_do_not_read(self):
        self.ok("-k")
        self.add("I", "orvell", "T9.0.0.1", "PR", "01/01/70 00:00")
        self.add("I", "orvell", "T9.0.1.1", "FX", "31/12/69 12:00")
        self.add("I", "orvell", "T9.0.1.2", "FX", "about noon")  # written as given
        log = self.lines("--json", "--log", "orvell")
        self.assertEqual([(o["version"], o["when"]) for o in log],
                         [("9.0.0.1", "1970-01-01T00:00"), ("T9.0.0.1", "1970-01-01T00:00"),
                          ("T9.0.1.1", "2069-12-31T12:00"), ("T9.0.1.2", None)])

    def test_bad_arguments(self):
        self.two_releases()
        for args, status, err in [
            (["--log", "--since", "2006-13-01"], 4,
             b"qmxhist: ERROR 2006-13-01 is not a date of the form DD/MM/YY, YYYY-MM-DD or "
             b"YYYY-MM-DDTHH:MM\n"),
            (["--since", "01/01/06", "-q"], 4, b"qmxhist: ERROR --since goes with --log\n"),
            (["--log", "orvel"], 1, b"qmxhist: no release of orvel is recorded\n"),
            (["--log", "orvell", "T9.0"], 4,
             b"qmxhist: ERROR --log takes a product, not a version\n"),
        ]:
            r = self.run_tool(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (status, b"", err), args)


class Ownership(Store):
    def test_installed_fixes_and_packs_answer(self):
        self.two_releases()
        r = self.run_tool("--owner", "lib/libq.so")
        self.assertEqual((r.returncode, r.stdout),
                         (1, b"Orvell 9.0 FX T9.0.1.5 /opt/orvell/lib/libq.so\n"
                             b"orvell 9.1 FX T9.1.1.1 /opt/orvell91/lib/libq.so\n"))
        # A pack installed as a group, and a fix inside it.
        self.assertEqual(self.run_tool("--owner", "lib/pack.so").stdout,
                         b"Orvell 9.0 SP V9.0.2.3 /opt/orvell/lib/pack.so\n")
        self.assertEqual(self.run_tool("--fixed", "Q2000").stdout, b"Orvell 9.0 FX V9.0.2.4\n")
        # Removed fixes no longer answer; nothing found is 0 and silence.
        self.add("U", "orvell", "T9.0.1.7", "FX", "19/02/06 10:00")
        self.add("U", "orvell", "T9.0.1.5", "FX", "19/02/06 10:01")
        r = self.run_tool("--owner", "bin/orvd")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertEqual(self.run_tool("--fixed", "Q1203").returncode, 0)
        # Limited to a product; JSON.
        self.assertEqual(self.lines("--json", "--owner", "lib/libq.so", "ORVELL", status=1)[0],
                         {"product": "orvell", "release": "9.1", "type": "FX",
                          "version": "T9.1.1.1", "component": "lib/libq.so",
                          "file": "/opt/orvell91/lib/libq.so", "in_place": True, "user": "admin",
                          "date": "02/03/06", "time": "10:00"})
        # 1 is "found": a product without records is an error, not an answer.
        r = self.run_tool("--fixed", "Q2000", "orvel")
        self.assertEqual((r.returncode, r.stdout),
                         (4, b""))
        self.assertEqual(r.stderr, b"qmxhist: ERROR No release of orvel is recorded\n")


class Facts(Store):
    def test_every_installed_release_by_lower_case_product(self):
        self.two_releases()
        self.add("U", "orvell", "T9.0.1.7", "FX", "19/02/06 10:00")
        [facts] = self.lines("--facts")
        self.assertEqual(list(facts), ["qmxhist", "orvell"])
        self.assertEqual(facts["qmxhist"]["store"], self.hist)
        self.assertRegex(facts["qmxhist"]["version"], r"^\d+\.\d+\.\d+\.\d+$")
        orvell = facts["orvell"]
        self.assertEqual(orvell["latest"], "9.1")
        self.assertEqual(orvell["releases"]["9.0"], {
            "version": "V9.0.2.3", "status": "V", "location": None, "service_pack": 2,
            "build": 3,
            "fixes": [{"fix": "9.0.1.0005", "service_pack": 1, "number": 5},
                      {"fix": "9.0.2.0004", "service_pack": 2, "number": 4}],
            "packs": [{"fix": "9.0.2.0003", "service_pack": 2, "number": 3}],
            "last_change": {"date": "19/02/06", "time": "10:00", "when": "2006-02-19T10:00",
                            "user": "admin"}})
        self.assertEqual(orvell["releases"]["9.1"]["location"], "/opt/orvell91")
        self.assertEqual(orvell["releases"]["9.1"]["fixes"],
                         [{"fix": "9.1.1.0001", "service_pack": 1, "number": 1}])
        # The version is the one -y names.
        [latest] = self.lines("--json", "-y", "orvell")
        self.assertEqual(orvell["releases"]["9.1"]["version"], latest["version"])

    def test_a_damaged_release_is_named_inside_and_the_rest_printed(self):
        self.two_releases()
        self.add("I", "gateway", "V2.1.0.1", "PR", "01/03/06 10:00")
        with open(self.path("orvell-9.0"), "ab") as f:
            f.write(b"SP=x\aN=1\a\n")
        os.unlink(self.path("gateway-2.1"))  # listed, but its file is gone: left out
        r = self.run_tool("--facts")
        # A fleet tool drops the facts of a script that fails: 0, and the
        # damage is told inside.
        self.assertEqual(r.returncode, 0)
        facts = json.loads(r.stdout)
        self.assertEqual(list(facts["orvell"]["releases"]), ["9.1"])
        self.assertNotIn("gateway", facts)
        self.assertEqual(facts["qmxhist"]["errors"], [
            {"path": self.path("orvell-9.0"), "line": 7,
             "reason": "record does not parse: field SP: missing or not a number"}])
        self.assertEqual((facts["qmxhist"]["present"], facts["qmxhist"]["sound"]), (True, False))
        self.assertEqual(r.stderr.decode(), f"qmxhist: cannot read {self.path('orvell-9.0')}:7: "
                         "record does not parse: field SP: missing or not a number\n")
        # --strict fails, with the same facts.
        strict = self.run_tool("--facts", "--strict")
        self.assertEqual((strict.returncode, strict.stdout), (4, r.stdout))

    def test_a_product_given(self):
        self.two_releases()
        self.assertEqual(list(self.lines("--facts", "ORVELL")[0]), ["qmxhist", "orvell"])
        for strict, status in (([], 0), (["--strict"], 1)):
            r = self.run_tool("--facts", *strict, "orvel")
            self.assertEqual((r.returncode, r.stderr),
                             (status, b"qmxhist: no release of orvel is recorded\n"))
            self.assertEqual(list(json.loads(r.stdout)), ["qmxhist"])
        # No store at all: the tool's own facts only.
        self.env["QMXHIST_BASEDIR"] = os.path.join(self.dir.name, "none")
        self.assertEqual(list(self.lines("--facts")[0]), ["qmxhist"])


class Typo(Store):
    def test_a_mistyped_product_is_said_on_stderr(self):
        self.two_releases()
        for args in (["orvel"], ["-q", "orvel"], ["-q", "-s", "r", "orvel"], ["--json", "orvel"]):
            r = self.run_tool(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (0, b"", b"qmxhist: no release of orvel is recorded\n"), args)
        # A product whose releases were all removed is recorded: silence, as before.
        self.add("I", "gateway", "V2.1.0.1", "PR", "01/03/06 10:00")
        self.add("U", "gateway", "V2.1", "PR", "02/03/06 10:00")
        for args in (["gateway"], ["-q", "gateway"]):
            r = self.run_tool(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""), args)


class Check(Store):
    def findings(self, status):
        r = self.run_tool("--json", "--check")
        self.assertEqual(r.returncode, status, r.stderr)
        found = [json.loads(line) for line in r.stdout.decode().splitlines()]
        return sorted(((os.path.relpath(o["path"], self.dir.name), o["line"], o["problem"])
                       for o in found), key=lambda e: (e[0], e[1] or 0, e[2]))

    def test_a_sound_store(self):
        self.two_releases()
        self.ok("-w")
        r = self.run_tool("--check")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))

    def test_one_of_each_finding(self):
        self.two_releases()
        self.add("I", "gateway", "V2.1.0.1", "PR", "01/03/06 10:00")
        self.add("I", "brynd", "V8.1.0.1", "PR", "01/03/06 10:00")
        # A writer that died half-way through a record.
        with open(self.path("orvell-9.1"), "ab") as f:
            f.write(b"SP=1\aN=9\aT=5")
        # A record that does not parse, on line 2, and one with text after its fields.
        with open(self.path("orvell-9.0"), "rb") as f:
            lines = f.read().split(b"\n")
        lines.insert(1, b"SP=1\aN=x\aT=5\aO=1\a")
        lines.insert(3, lines[2] + b"ZZ=1\a")
        with open(self.path("orvell-9.0"), "wb") as f:
            f.write(b"\n".join(lines))
        os.unlink(self.path("gateway-2.1"))                      # listed, file missing
        with open(self.path("stray-1.0"), "wb") as f:            # a file nothing lists
            f.write(b"SP=0\aN=1\aT=1\aO=1\aST=1\aUN=x\a\n")
        os.chmod(self.path("brynd-8.1"), 0o666)                  # writable by others
        os.link(self.path("orvell-9.1"), os.path.join(self.dir.name, "second-name"))
        open(self.path("Summary.ini.Ab12Cd"), "w").close()       # left by a killed -w
        # Left by killed writers of new history files (the current naming and
        # an earlier one); a name merely like them is no finding.
        for name in (".orvell-9.2.x9Y8z7", ".master-0.0.tmp123.4", "orvell-9.0.backup"):
            open(self.path(name), "w").close()
        os.mkfifo(self.path("fifo-1.0"))                         # no file: never waited on
        os.symlink("/etc/passwd", self.path("Summary.ini"))      # nor is a link
        expected = [
            ("Veldmark/history/.master-0.0.tmp123.4", None, "temporary_file"),
            ("Veldmark/history/.orvell-9.2.x9Y8z7", None, "temporary_file"),
            ("Veldmark/history/Summary.ini", None, "not_a_file"),
            ("Veldmark/history/Summary.ini.Ab12Cd", None, "temporary_file"),
            ("Veldmark/history/brynd-8.1", None, "writable_by_others"),
            ("Veldmark/history/fifo-1.0", None, "not_a_file"),
            ("Veldmark/history/master-0.0", 3, "missing_release_file"),
            ("Veldmark/history/orvell-9.0", 2, "bad_record"),
            ("Veldmark/history/orvell-9.0", 4, "bad_record"),
            ("Veldmark/history/orvell-9.1", None, "many_links"),
            ("Veldmark/history/orvell-9.1", 3, "bytes_after_last_line_feed"),
            ("Veldmark/history/stray-1.0", None, "unlisted_release_file"),
        ]
        if os.geteuid() == 0:
            os.chown(self.path("stray-1.0"), 12345, -1)
            expected.append(("Veldmark/history/stray-1.0", None, "foreign_owner"))
        self.assertEqual(self.findings(1), sorted(expected, key=lambda e: (e[0], e[1] or 0, e[2])))

        text = self.run_tool("--check").stdout.decode().splitlines()
        self.assertIn(f"{self.path('orvell-9.0')}:2: record does not parse: "
                      "field N: missing or not a number", text)
        self.assertIn(f"{self.path('orvell-9.0')}:4: record does not parse: "
                      "unknown field or text after the last field: ZZ=1|", text)
        self.assertIn(f"{self.path('master-0.0')}:3: gateway 2.1 is installed, but its "
                      "history file gateway-2.1 is missing", text)
        # Nothing was changed.
        self.assertTrue(os.path.exists(self.path("Summary.ini.Ab12Cd")))

    def test_what_readers_refuse_is_a_finding(self):
        self.two_releases()
        self.add("I", "gateway", "V2.1.0.1", "PR", "01/03/06 10:00")
        self.add("I", "brynd", "V8.1.0.1", "PR", "01/03/06 10:00")
        self.add("I", "acme", "V1.0.0.1", "PR", "01/03/06 10:00")
        with open(self.path("orvell-9.0"), "ab") as f:       # every reader gets 104
            f.write(b"\n\n\n")
        with open(self.path("gateway-2.1"), "rb") as f:      # lines ended in CR alone
            crs = f.read().replace(b"\n", b"\r")
        with open(self.path("gateway-2.1"), "wb") as f:
            f.write(crs + crs)
        with open(self.path("brynd-8.1"), "ab") as f:        # a line feed in a value, torn
            f.write(b"SP=0\aN=2\aT=5\aO=1\aC=fix for\nthe cra")
        with open(self.path("master-0.0"), "ab") as f:       # a path, and no product at all
            f.write(b"SP=1\aN=1\aT=0\aO=1\aST=0\aTL=0.1\aC=../evil\aD=01/03/06\aT=10:00\a\n"
                    b"SP=1\aN=1\aT=0\aO=1\aST=0\aTL=0.1\aD=01/03/06\aT=10:00\a\n")
        expected = [
            ("Veldmark/history/brynd-8.1", 2, "bad_record"),
            ("Veldmark/history/brynd-8.1", 3, "damaged_tail"),
            ("Veldmark/history/gateway-2.1", 1, "damaged_tail"),
            ("Veldmark/history/master-0.0", 6, "bad_master_entry"),
            ("Veldmark/history/master-0.0", 7, "bad_master_entry"),
            ("Veldmark/history/orvell-9.0", 7, "bad_record"),
        ]
        if os.geteuid() != 0:   # root reads it anyway
            os.chmod(self.path("acme-1.0"), 0)
        self.assertEqual(self.findings(1 if os.geteuid() == 0 else 4), expected)
        # Every file a finding names is one that readers refuse.
        for name in ("orvell-9.0", "gateway-2.1", "brynd-8.1"):
            product, release = name.split("-")
            r = self.run_tool("-s", "r", product, release)
            self.assertEqual(r.returncode, 4, name)
            self.assertIn(b"qmxhist --check", r.stderr, name)
        if os.geteuid() != 0:
            r = self.run_tool("--check")
            self.assertNotIn(b"acme-1.0 is missing", r.stdout)
            self.assertIn(b"acme-1.0", r.stderr)

    def test_a_store_that_cannot_be_read(self):
        r = self.run_tool("--check")
        self.assertEqual(r.returncode, 4)
        self.assertTrue(r.stderr.startswith(b"qmxhist: ERROR Cannot read the store\n"))


class Terminal(Store):
    def on_terminal(self, *args, status=0):
        """Runs the tool with a terminal as its standard output and error."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(json_test.TOOL, [json_test.TOOL, *args], self.env)
        out = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(fd)
        _, ended = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(ended), status)
        return out

    def test_control_bytes_are_escaped_on_a_terminal_only(self):
        self.ok("-k")
        evil = b"\x1b]0;owned\x1b\\\x1b[2J\rgone \xc2\x9b6n \xff D:\\orvman \xc3\xbc"
        # Stored as an older writer stored it: new values hold no line end.
        with open(self.path("master-0.0"), "wb") as f:
            f.write(b"SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=orvell\aD=16/02/06\aT=11:19\a\n")
        with open(self.path("orvell-9.0"), "wb") as f:
            f.write(b"SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aTL=" + evil + b"\aC=" + evil +
                    b"\aD=16/02/06\aT=11:19\a\n")
        shown = b"\\033]0;owned\\033\\\\033[2J\\rgone \\302\\2336n \\377 D:\\orvman \xc3\xbc"
        for args in (["-s", "rcl", "orvell", "T9.0"], ["--log"], ["-y", "orvell"]):
            tty = self.on_terminal(*args)
            self.assertNotIn(b"\x1b", tty, args)
            self.assertIn(shown, tty, args)
            self.assertIn(evil, self.ok(*args), args)


if __name__ == "__main__":
    json_test.TOOL = sys.argv.pop(1)
    unittest.main()
