#!/usr/bin/env python3
"""Writes the code of a manual page's EXAMPLES section as C and C++ sources.

Each .nf/.fi block of the section becomes example_<n>.c and example_<n>.cpp in
OUTDIR; a block without a main() is a fragment and is wrapped in one, with the
headers the complete examples include. Files are rewritten only when their
text changes, so an unchanged page rebuilds nothing.

Usage: extract_examples.py PAGE OUTDIR
"""
import os
import re
import sys

ROFF_ESCAPES = {r"\e": "\\", r"\-": "-", r"\&": "", r"\(aq": "'", r"\(dq": '"'}


def unescape(line, page):
    def one(match):
        text = match.group(0)
        if text not in ROFF_ESCAPES:
            sys.exit(f"{page}: escape {text} in an example; add it to ROFF_ESCAPES")
        return ROFF_ESCAPES[text]
    return re.sub(r"\\(\(..|.)", one, line)


def main():
    page, outdir = sys.argv[1], sys.argv[2]
    with open(page, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^\.SH EXAMPLES\n(.*?)(?=^\.SH )", text, re.S | re.M)
    if not section:
        sys.exit(f"{page}: no EXAMPLES section")
    blocks = [unescape(b, page) for b in re.findall(r"^\.nf\n(.*?)^\.fi$", section.group(1), re.S | re.M)]
    if not blocks:
        sys.exit(f"{page}: no .nf/.fi block in EXAMPLES")
    includes = "".join(sorted({l + "\n" for b in blocks for l in b.splitlines() if l.startswith("#include")}))
    os.makedirs(outdir, exist_ok=True)
    written = set()
    for n, block in enumerate(blocks, 1):
        if not re.search(r"\bmain\s*\(", block):
            body = "".join("    " + l + "\n" if l else "\n" for l in block.splitlines())
            block = f"{includes}\nint main(void)\n{{\n{body}    return 0;\n}}\n"
        for ext in ("c", "cpp"):
            path = os.path.join(outdir, f"example_{n}.{ext}")
            written.add(os.path.basename(path))
            old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
            if old != block:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(block)
    # Examples the page no longer has.
    for name in os.listdir(outdir):
        if name.startswith("example_") and name not in written:
            os.remove(os.path.join(outdir, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
