#!/usr/bin/env python3
"""README's tool section runs as printed and prints what README shows.

Every ```sh block of the section runs, in order, in one bash at the top of a
folder laid out like a clone after ./scripts/demo.sh (build/release/tool/qmxhist
is the tool under test); the plain block that follows a ```sh block is what
it prints, standard error included. Dates, times and the name of the temporary
folder differ from run to run and are compared as such.

Usage: readme_test.py README.md path/to/qmxhist
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile

SECTION = "## The `qmxhist` tool"
STORE_IN_README = re.compile(r"/tmp/tmp\.[A-Za-z0-9]{10}")


def tool_blocks(readme):
    """(commands, expected output) for each ```sh block of the tool section."""
    text = readme[readme.index(SECTION):]
    end = text.find("\n## ", len(SECTION))
    text = text if end < 0 else text[:end]
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", text, re.S | re.M)
    pairs = []
    for i, (lang, body) in enumerate(blocks):
        if lang != "sh":
            continue
        follows = blocks[i + 1] if i + 1 < len(blocks) else None
        pairs.append((body, follows[1] if follows is not None and follows[0] == "" else ""))
    return pairs


def normalise(text, store):
    if store:
        text = text.replace(store, "<store>")
    text = STORE_IN_README.sub("<store>", text)
    text = re.sub(r"\b\d\d/\d\d/\d\d\b", "<date>", text)
    text = re.sub(r"\b\d{4}-\d\d-\d\dT\d\d:\d\d\b", "<date>T<time>", text)  # ISO 8601: --log, --facts
    return re.sub(r"\b\d\d:\d\d\b", "<time>", text)


def main():
    readme_path, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(readme_path, encoding="utf-8") as f:
        pairs = tool_blocks(f.read())
    if not pairs:
        print("no ```sh blocks in README's tool section")
        return 1

    with tempfile.TemporaryDirectory(prefix="qmxhist-readme.") as clone:
        os.makedirs(os.path.join(clone, "build", "release", "tool"))
        os.symlink(tool, os.path.join(clone, "build", "release", "tool", "qmxhist"))
        os.makedirs(os.path.join(clone, "tmp"))
        script = "exec 2>&1\n"
        for i, (commands, _) in enumerate(pairs):
            script += f"printf '@@block {i}@@\\n'\n{commands}"
        script += "printf '@@store %s\\n' \"$QMXHIST_BASEDIR\"\n"
        env = {k: v for k, v in os.environ.items() if not k.startswith("QMXHIST_")}
        env["TMPDIR"] = "/tmp"  # mktemp -d names a folder as README shows
        run = subprocess.run(["bash", "-c", script], cwd=clone, env=env, capture_output=True,
                             text=True, timeout=300)
        output = run.stdout
        store = re.search(r"^@@store (.*)$", output, re.M).group(1)
        if store.startswith("/tmp/tmp."):
            subprocess.run(["rm", "-rf", "--", store], check=False)

    failed = 0
    for i, (commands, expected) in enumerate(pairs):
        got = re.search(rf"^@@block {i}@@\n(.*?)(?=^@@)", output, re.S | re.M).group(1)
        want, have = normalise(expected, None), normalise(got, store)
        if want != have:
            failed += 1
            print(f"README block {i + 1} prints otherwise than README shows:\n{commands}")
            sys.stdout.writelines(difflib.unified_diff(
                want.splitlines(True), have.splitlines(True), "README", "printed"))
    print(f"{len(pairs)} blocks, {failed} differ")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
