#!/usr/bin/env python3
"""Runs the same command lines through the Linux programs and the Windows
programs (under wine) and compares standard output, standard error and the
exit status byte for byte. Only the path form may differ: the names a walk
makes (tree\\a.txt for tree/a.txt) and the default table path beside the
program.

compare.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR WINE_RUN WINE_STATE SOURCE_DIR
Exit status 77 (skipped) when the Linux programs are not built.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

linux_dir, windows_dir, wine_run, wine_state, source_dir = (os.path.abspath(a) for a in sys.argv[1:6])
if not os.path.exists(os.path.join(linux_dir, "nolk")):
    print(f"no Linux programs in {linux_dir}: skipped")
    sys.exit(77)

# (program, standard input, words in UTF-8). Standard input: None for the
# null device, "file:NAME" a file, "pipe:NAME" a pipe fed with its bytes.
CASES = [
    ("nolk-u8", None, ["検索", "memo.txt"]),
    ("nolk-u8", None, ["-t", "検索", "memo.txt"]),
    ("nolk", None, ["検索", "memo.txt"]),
    ("nolk", None, ["-t", "検索", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-F2", "見つ結果", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-F1", "ファイル改行", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-K2", "j", "検索ツール", "memo.txt"]),
    ("nolk", None, ["-t", "-K2", "c", "│┃", "文字列を検索するための道具", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-a11", "nolk", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-k11", "-rc", "コーヒー", "cafe.txt"]),
    ("nolk", None, ["-t", "-k11", "-N", "かたかな", "memo.txt"]),
    ("nolk-u8", None, ["-N", " ", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-L", "検索", "memo-lf.txt"]),
    ("nolk-u8", None, ["-t", "-re", "/：//", "書き方コーヒー", "memo.txt"]),
    ("nolk-u8", None, ["-rr", "-rc", "-rp"]),
    ("nolk", None, ["-rk", "-rc", "-rp"]),
    ("nolk-u8", None, ["-c", "検索", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-c", "検索", "memo.txt", "cafe.txt"]),
    ("nolk", None, ["-l", "コーヒー", "memo.txt", "cafe.txt"]),
    ("nolk-u8", None, ["-t", "-A1", "見つかります。検索の結果", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-C1", "検索", "memo.txt"]),
    ("nolk-u8", None, ["--color=always", "-t", "検索", "memo.txt"]),
    ("nolk-u8", None, ["--color=auto", "検索", "memo.txt"]),
    ("nolk-u8", "file:memo.txt", ["検索"]),
    ("nolk", "pipe:memo.txt", ["-t", "標準", "検索"]),
    ("nolk-u8", "pipe:big.txt", ["-c", "-F0", "検索"]),
    ("nolk-u8", None, ["-c", "検索", "big.txt"]),
    ("nolk-u8", None, ["-t", "-R", "検索", "tree"]),
    ("nolk", None, ["-R", "-j1", "-c", "-t", "検索", "tree"]),
    ("nolk-u8", None, ["-R", "-j4", "-l", "検索", "tree", "memo.txt"]),
    ("nolk-u8", None, ["-t", "-R", "-j8", "検索", "tree/"]),
    ("nolk-u8", None, ["検索", "missing.txt", "memo.txt"]),
    ("nolk", None, ["検索", "missing.txt"]),
    ("nolk-u8", None, ["😀", "memo.txt"]),
    ("nolk-u8", None, ["-x", "検索", "memo.txt"]),
    ("nolk", None, ["-h"]),
    ("nolk-u8", None, ["--help"]),
    ("nolk-u8", None, ["--version"]),
    ("nolk", None, ["-rt", "検索", "memo.txt"]),
    ("nolk-u8", None, ["-rf", "west.tbl", "-t", "東京都", "memo.txt"]),
    ("nolk-u8", None, ["-ru", "west.tbl", "-t", "東京都", "memo.txt"]),
    ("nolk-u8", None, ["-re", "/a/b", "検索", "memo.txt"]),
]


def fixture(work):
    memo = open(os.path.join(source_dir, "samples", "memo.txt"), "rb").read()
    files = {
        "memo.txt": memo,
        "memo-lf.txt": memo.replace(b"\r", b""),
        "cafe.txt": "ｺｰﾋｰ\r\nコ－ヒ－\r\nこーひー\r\nコーヒー\r\n".encode("cp932"),
        "big.txt": memo * 20000,
        "west.tbl": "/東京都/西京都/\n".encode("utf-8"),
        "tree/a.txt": memo,
        "tree/sub/b.txt": "検索\r\n".encode("cp932"),
        "tree/sub/deeper/c.txt": "見出し\r\n検索\r\n".encode("cp932"),
        "tree/z.txt": b"nothing\r\n",
    }
    for name, data in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def run(command, words, stdin_spec, work):
    stdin = subprocess.DEVNULL
    feed = None
    if stdin_spec and stdin_spec.startswith("file:"):
        stdin = open(os.path.join(work, stdin_spec[5:]), "rb")
    elif stdin_spec and stdin_spec.startswith("pipe:"):
        stdin = subprocess.PIPE
        feed = open(os.path.join(work, stdin_spec[5:]), "rb").read()
    p = subprocess.Popen(command + words, cwd=work, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate(feed)
    return out, err, p.returncode


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    work = tempfile.mkdtemp(prefix="nolk-compare-")
    failures = 0
    try:
        fixture(work)
        env_note = []
        for number, (program, stdin_spec, words) in enumerate(CASES, 1):
            encoding = "cp932" if program == "nolk" else "utf-8"
            linux_exe = os.path.realpath(os.path.join(linux_dir, program))
            windows_exe = os.path.join(windows_dir, program + ".exe")
            started = time.monotonic()
            linux = run([linux_exe], [w.encode(encoding) for w in words], stdin_spec, work)
            windows = run([wine_run, wine_state, windows_exe], [w.encode("utf-8") for w in words], stdin_spec, work)
            # The path form: the table beside the program, and walk names.
            linux_table = (linux_exe + ".TBL").encode(encoding)
            windows_table = windows_path(os.path.realpath(windows_dir) + "/" + program + ".TBL").encode(encoding)

            def same_form(data):
                data = data.replace(windows_table, linux_table)
                return re.sub(rb"tree(?:[\\/][A-Za-z0-9_.-]+)+", lambda m: m.group(0).replace(b"\\", b"/"), data)

            got = (same_form(windows[0]), same_form(windows[1]), windows[2])
            if got != linux:
                failures += 1
                print(f"case {number}: {program} {' '.join(words)} (stdin {stdin_spec}) differs")
                for label, a, b in zip(("stdout", "stderr", "status"), linux, got):
                    if a != b:
                        print(f"  {label}: linux {a[:300]!r}\n  {label}: windows {b[:300]!r}")
            else:
                print(f"case {number}: same ({program} {' '.join(words)}) {time.monotonic() - started:.2f} s")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


sys.exit(main())
