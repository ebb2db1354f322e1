#!/usr/bin/env python3
"""Names the end-to-end tests that need POSIX by what they use.

A test whose body (or a function of its file that it calls, at any depth)
runs bash, puts the fault shim under the binary, runs it as another user or
writes to /dev/full cannot run in the Windows build. Writes a CMake file
that sets NOLK_POSIX_TEST_PATTERNS to one regular expression per such test,
for tests/windows/posix_only_tests.cmake to match against the discovered
test names (a TEST_P's names carry a prefix and a parameter suffix).

Usage: posix_tests.py OUT.cmake FILE... (test files and the headers they share)
"""
import re
import sys

# What only POSIX gives a test.
USES = [r"\brun_shell\s*\(", r"\bwith_faults\s*\(", r"\brun_binary_as\s*\(", r"/dev/full", r"\bNOLK_FAULT_"]
TEST = re.compile(r"^(TEST|TEST_F|TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)")
# A function at file level: a line that starts in its first column with a
# type and then a name and "(" (its parameters may go on below, indented).
FUNCTION = re.compile(r"^(?!namespace\b|struct\b|class\b|using\b|template\b)[A-Za-z_][\w:<>,*& ]*?\b(\w+)\s*\(")


COMMENT = re.compile(r"(^|\s)//.*$", re.M)


def chunks(text):
    """Splits a file at the lines that start a test or a file-level function
    (comments left out, so that words in them count for nothing)."""
    text = COMMENT.sub("", text)
    start, name, is_test = 0, None, False
    lines = text.splitlines(keepends=True)
    offset = 0
    for line in lines:
        test = TEST.match(line)
        function = None if test else FUNCTION.match(line)
        if test or function:
            if name:
                yield name, is_test, text[start:offset]
            start = offset
            if test:
                name, is_test = (test.group(1), test.group(2), test.group(3)), True
            else:
                name, is_test = function.group(1), False
        offset += len(line)
    if name:
        yield name, is_test, text[start:]


def needing_functions(parts, uses):
    """The functions among parts that use what uses names, at any depth."""
    needing = set()
    while True:
        pattern = re.compile("|".join(uses))
        found = {name for name, is_test, body in parts if not is_test and name not in needing and pattern.search(body)}
        if not found:
            return needing
        needing |= found
        uses = uses + [r"\b" + re.escape(name) + r"\s*\(" for name in sorted(found)]


def markers(names):
    return [r"\b" + re.escape(name) + r"\s*\(" for name in sorted(names)]


def main():
    out, files = sys.argv[1], sys.argv[2:]
    # Functions of a shared header are seen by every test file; those of a
    # test file by its own tests alone.
    shared = list(USES)
    for path in files:
        if path.endswith(".h"):
            with open(path, encoding="utf-8") as f:
                shared += markers(needing_functions(list(chunks(f.read())), USES))
    patterns = []
    for path in files:
        if path.endswith(".h"):
            continue
        with open(path, encoding="utf-8") as f:
            parts = list(chunks(f.read()))
        uses = shared + markers(needing_functions(parts, shared))
        pattern = re.compile("|".join(uses))
        for name, is_test, body in parts:
            if not is_test or not pattern.search(body):
                continue
            kind, suite, test = name
            if kind == "TEST_P":
                patterns.append(f"^([^/]+/)?{suite}\\\\.{test}(/.*)?$")
            else:
                patterns.append(f"^{suite}\\\\.{test}$")
    with open(out, "w", encoding="utf-8") as f:
        f.write("# Written by tests/windows/posix_tests.py: the tests that need POSIX.\n")
        f.write("set(NOLK_POSIX_TEST_PATTERNS\n")
        for p in sorted(set(patterns)):
            f.write(f'  "{p}"\n')
        f.write(")\n")


if __name__ == "__main__":
    main()
