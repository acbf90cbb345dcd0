#!/usr/bin/env python3
"""Compiles a table of C++ cases in one go and holds the compiler's verdict against the table.

Every line of the source that must not compile carries its expected message fragments:
    tslog::log(L"t", L"%zu", n);  // expect: write_instead("%Iu") && argument_1
    tslog::log(L"t", L"%u", n);   // expect x64: write_instead("%I64u")
"expect x64:" and "expect x86:" apply to one architecture only (both may stand on one line);
elsewhere the line must compile.
Each error the compiler reports belongs to the case line it names first (an #include line counts
for the errors in the header it includes); an error on any other line, a case without its error,
or an expected fragment missing from its case's diagnostics fails the test. A source without
expectations must compile cleanly.

usage: compile_cases.py BITS SOURCE COMPILER FLAG...
"""
import os
import re
import subprocess
import sys


def main():
    bits, source, compiler, flags = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    arch = "x64" if bits == "64" else "x86"
    name = os.path.basename(source)

    expected = {}  # line number -> fragments
    marker = re.compile(r"expect(?: (x64|x86))?:\s*(.*?)(?=\s+expect(?: x64| x86)?:|$)")
    with open(source, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            comment = text.partition("// ")[2].rstrip("\n")
            for m in marker.finditer(comment):
                if m.group(1) is None or m.group(1) == arch:
                    expected[number] = [s.strip() for s in m.group(2).split("&&") if s.strip()]

    run = subprocess.run([compiler, "-fsyntax-only", *flags, source], capture_output=True, text=True)
    output = run.stdout + run.stderr

    # Split the diagnostics into blocks, one per line of the case file that they start from.
    at_line = re.compile(r"^(?:In file included from )?(?:" + re.escape(source) + "|" + re.escape(name) + r"):(\d+)[:,]")
    blocks = {}
    current = None
    stray = False
    for text in output.splitlines():
        m = at_line.match(text)
        if m:
            current = int(m.group(1))
        if current is not None:
            blocks.setdefault(current, []).append(text)
        elif re.search(r"(error|warning):", text):
            stray = True

    problems = []
    for number, fragments in sorted(expected.items()):
        block = "\n".join(blocks.get(number, []))
        if "error" not in block:
            problems.append(f"line {number}: compiled, but must fail with {fragments}")
            continue
        for fragment in fragments:
            if fragment not in block:
                problems.append(f"line {number}: the error does not say {fragment!r}")
    for number, block in sorted(blocks.items()):
        if number not in expected and any("error" in t or "warning" in t for t in block):
            problems.append(f"line {number}: unexpected diagnostic")
    if not expected and run.returncode != 0:
        problems.append("the source must compile")
    if expected and run.returncode == 0:
        problems.append("the source compiled, but has cases that must fail")
    if stray:
        problems.append("diagnostics outside the cases")

    if problems:
        print(output)
        print("\n".join(problems))
        return 1
    verdict = f"{len(expected)} cases fail as expected" if expected else "compiles cleanly"
    print(f"{name} ({arch}, {' '.join(flags)}): {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
