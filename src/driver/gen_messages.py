#!/usr/bin/env python3
"""Generates messages_cp932.h: the program's messages and usage text as code
page 932 bytes, from the UTF-8 texts below and the version in the file
VERSION at the top of the tree. Run it after changing either:
    python3 src/driver/gen_messages.py > src/driver/messages_cp932.h
"""

import os

VERSION_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "VERSION")
with open(VERSION_FILE, encoding="ascii") as version_file:
    VERSION = version_file.readline().strip()

# Usage text, line by line; USAGE_TABLE_PATH_* surround the default table path.
USAGE_HEAD = "文字列検索ツール NOLK (Nolkaro) Version " + VERSION + "\n"
USAGE_NOTICE = "全オプションの説明は --help (英語) と man nolk を参照してください\n"
USAGE_BEFORE_PATH = [
    "使用方法: NOLK [<オプション> …] <検索文字列> [<ファイル名> …]\n",
    " <オプション>\n",
    " -F<l>\t\t\tファジイ検索   | <l>:最大行数(<l>=0は∞)\n",
    " -K<l> <k> [\"<c>…\"]\t罫線折返し検索 | <k>:罫線文字(0:無 h:半角縦棒\n",
    "\t\t\t\t       |  z:全角縦棒 j:JIS縦罫線 c:<c>…)\n",
    " -a<z><c>\t英数記号の同一視\n",
    "\t\t((<z>:全角→半角 <c>:{A…Z}＝{a…z})= 0:NO(デフォルト) 1:YES)\n",
    " -k<h><k>\t仮名文字の同一視\n",
    "\t\t((<h>:ｶﾅ→カナ <k>:かな→カナ)= 0:NO(デフォルト) 1:YES)\n",
    " -re \"/<s>/[<d>]/…/\"\t任意文字の同一視(<s>→<d>)\n",
    " -rf <f>\t任意文字同一視ファイル<f>を読み込む\n",
]
USAGE_TABLE_PATH_PREFIX = " -rt\t\t-rf "
USAGE_TABLE_PATH_SUFFIX = " と同じ\n"
USAGE_AFTER_PATH = [
    " -rk\t\t{ｧ…ｮｳﾞ…ﾎﾟぁ…ゎァ…ヮ}→{ア…ヨヴ…ポア…ワア…ワ}\n",
    " -rc\t\t{-ｰ―‐～－}→{ー}\n",
    " -rc2\t\t{-ｰー―‐～－}→{}\n",
    " -rr\t\t任意文字同一視の指定を解除\n",
    " -rp\t\t任意文字同一視の一覧を表示\n",
    " -t [<f>]\tタグ情報(ファイル名(=<f>:標準入力使用時),行番号)を付加\n",
    " -h\t\tヘルプメッセージを表示\n",
    " -s\t\t次のパラメータは<検索文字列>\n",
]

# --help: every option in English, on standard output; HELP_TABLE_PATH_*
# surround the default table path, as in the usage text.
HELP_USAGE = "Usage: "
HELP_BEFORE_PATH = """\
 [OPTION ...] PATTERN [FILE ...]
Search Shift JIS (code page 932) text for PATTERN after normalisation, and
write each line on which an occurrence begins, as stored, with CR LF.
Without FILE, standard input is searched; it must be a file or a pipe.
Options end at PATTERN: every word after it is a FILE, even one that begins
with '-' ("nolk abc f.txt -c" searches a file named -c).
nolk-u8 takes PATTERN, -re and -K c in UTF-8 and writes UTF-8 with LF; it
reads LF line ends (-L), PATTERN as the text is read (-N) and a character
with two codes as one (-rd) by default.

Search modes:
  -F<l>             fuzzy: the pattern's characters in order, anything
                    between them, within <l> lines (0: no bound)
  -K<l> <k> [<c>]   ruled-line wrap search within <l> lines; ruled lines
                    <k>: 0 none, h '|', z full-width '|', j JIS vertical
                    ruled lines, c the characters of the next word <c>
Folds (each digit 0: no, 1: yes):
  -a<z><c>          <z>: full-width letters, digits and symbols read as
                    half-width; <c>: lower case read as upper case
  -k<h><k>          <h>: half-width katakana read as full-width;
                    <k>: hiragana read as katakana
Line ends and the pattern:
  -L                a line feed that follows no carriage return also ends
                    a line (files with LF line ends; nolk-u8's default)
  --no-lf-ends      turn -L off: only CR LF and a lone CR end a line
  -N                read the pattern as the text is read (the equivalence
                    table and the folds), after all options (nolk-u8's
                    default)
  --as-written      turn -N off: the pattern is compared as written
Equivalences:
  -re "/<s>/[<d>]/.../"  read <s> as <d>; an empty <d> deletes <s>
  -rf <f>           load the expressions of table file <f>
  -ru <f>           the same for a table file written in UTF-8
  -rt               load the default table file, """
HELP_TABLE_PATH_SUFFIX = """
  -rk               small kana, and half-width kana with sound marks, read
                    as full-size full-width kana
  -rc               dash-like characters read as the long vowel mark
  -rc2              dash-like characters and the long vowel mark deleted
  -rd               each character with two codes (the NEC and IBM
                    extensions 0xED40..0xEEFC and 0xFA40..0xFC4B, NEC row
                    13) read as one, whatever code the text uses; nolk-u8's
                    default, --no-rd turns it off; not in the table's 128
                    entries, nor emptied by -rr
  -rr               empty the equivalence table (the space deletions too)
  -rp               list the equivalence table and end
Selection:
  -i                ignore case: lower case read as upper case in the text,
                    and a..z in PATTERN matching A..Z (as -a01)
  -v                the lines on which no occurrence begins
  -o                each occurrence alone, from its first to its last
                    character as stored (line ends inside it included;
                    under -K line by line, only its part of the cell)
  -m<n>, -m <n>     stop an input after <n> written (or counted) lines
  -q                write nothing; stop at the first occurrence; the exit
                    status is 0 when one was found, whatever else failed
-q wins over -l, -l over -c, -c over -o, -o over -A, -B and -C.
Inputs:
  -R                search named directories through (no FILE: the current
                    directory); links inside are not followed, only regular
                    files are searched, and binary ones (a NUL byte in the
                    first 64 KiB) are passed over
  --include=GLOB    under -R, search only the files found whose base name
                    matches GLOB (* ? [...]; the option may be repeated)
  --exclude=GLOB    under -R, pass over the files found whose base name
                    matches GLOB (wins over --include)
  --exclude-dir=GLOB  under -R, do not enter the directories found whose
                    base name matches GLOB; named files and directories are
                    searched whatever they match
  -j<n>, -j <n>     search up to <n> inputs at once (default: one per
                    processor, at most 64; -j1: one after another); the
                    output is that of -j1
  --encoding=NAME   read every input as NAME: cp932 (sjis, shift_jis, the
                    default of nolk), euc-jp, iso-2022-jp (jis), utf-8,
                    utf-16le, utf-16be, or auto (the default of nolk-u8):
                    each input as its first 64 KiB tell (a byte order
                    mark, UTF-16's NUL bytes, ISO-2022-JP's escapes, UTF-8,
                    else code page 932 or EUC-JP); under -R a UTF-16 file
                    is text; lines of other encodings are written in code
                    page 932 by nolk (0x81AC for what it lacks), in UTF-8
                    by nolk-u8
  --guess           write each input's name, the encoding it is read as
                    and its line ends (CRLF, LF, CR, MIXED); no PATTERN,
                    nothing is searched
Output:
  -t [<f>]          tag each line with the file name and line number; when
                    standard input is not a terminal the next word <f> is
                    taken as the name of standard input
  -H                grep's tags: the name before each line ("name:text"),
                    as under -R and for -c with several inputs (in nolk-u8
                    for every line of several inputs)
  --no-filename     no names in grep's tags, not even under -R
  -n                grep's tags: the line number ("12:text"; with -H
                    "name:12:text"; context lines "name-12-text")
  --column          grep's tags: the column of the line's first occurrence,
                    in bytes from 1 as the file stores them (in its own
                    encoding), after the line number
  --null            a NUL byte after each name in place of ':' (and of the
                    line end under -l), for xargs -0; -t wins over -H, -n
                    and --column
  -c                write only a count of matched lines per input (with -t:
                    the name, a blank, the count; with grep's names
                    "name:count")
  -l                write only the names of the inputs with a matched line
  -A<n>, -A <n>     write <n> lines after each matched line
  -B<n>, -B <n>     write <n> lines before each matched line
  -C<n>, -C <n>     write <n> lines before and after each matched line;
                    context lines are tagged with '-' for ':', "--" stands
                    between groups that do not touch
  --color[=WHEN]    mark occurrences and tags in colour; WHEN is never (the
                    default without the option), always, or auto (the
                    default with it): when standard output is a terminal,
                    NO_COLOR is unset or empty, and TERM is not dumb
  --line-buffered   write each line out at once, also into a pipe (on a
                    terminal it always is)
Other:
  -s                the next word is PATTERN, even if it begins with '-'
  --                the same
  -h                the usage text in Japanese, on standard error
  --help            this help
  --version         the running program's file name and the version
The letters that are not the classic ones (-s -t -h -a -k -F -K -r) may
stand together: -Lc is -L -c, -cA2 is -c -A2; a word that begins with a
classic letter is read as that option alone (-tL is -t).
Details:
  Colour: occurrences 01;31, names 35, line numbers 32, and the ':' and '-'
    of tags and the line "--" 36, as grep colours them; the blanks of a tag
    are not coloured, and -c and -l colour the names alone. In the fuzzy
    and ruled-line modes each character found is marked, and marks that
    touch are joined: two characters found side by side get one mark.
  --color alone (auto) colours only when standard output is a terminal,
    NO_COLOR is unset or empty, and TERM is not dumb.
  --version writes the running program's file name, after symbolic links,
    and the version.
  Lines end where the text, read through the equivalences, has a line end:
    an equivalence that makes or takes a carriage return moves the line
    ends for line numbers, limits, context and -v alike, and a line is still
    written up to its stored carriage return.
  -A, -B and -C count lines from the line where an occurrence begins; a
    line it runs on to is written only when it falls among them. Bytes
    after the last line end are a line like any other. -A0, -B0 and -C0
    write no context lines, but "--" still stands between groups. A number
    too large to count is taken as the largest, as for -F and -K.
  -N leaves line ends out of the pattern (an occurrence runs across them
    anyway), and a pattern that then reads as nothing is reported before
    standard input is looked at.
  -R names each file from the word as given, with a slash added unless it
    ends in one: tree and tree/ give tree/a/x.txt, tree// gives
    tree//a/x.txt.
  -ru converts each line as nolk-u8 converts its words, stand-ins included
    (U+00A5 becomes the byte 0x5C, the escape of expressions); a character
    that code page 932 holds twice becomes the code that the C library's
    iconv CP932 gives it (U+7E8A: 0xFA5C, not 0xED4C), and matches only
    that code in the text, unless -rd (nolk-u8's default) makes the codes
    one.
  Standard input is searched from where it stands, and its lines are
    counted from there; under -L a line feed that stands first is a line
    end, whatever byte lies before it.
Exit status: 0 a line was found (written, counted or listed), 1 none was or
the command line is wrong, 2 an input could not be read or was the output
file, or output failed.
The manual: man nolk (and man nolk-u8).
"""

# Line 2 of the usage text after a usage error, in English: what was wrong,
# the word concerned (written as given) between the two parts.
USAGE_FAULTS = {
    "USAGE_UNKNOWN": ("unknown option \"", "\" (every option: --help)\n"),
    "USAGE_UNKNOWN_LETTER": ("unknown option letter in \"", "\" (every option: --help)\n"),
    "USAGE_NO_WORD": ("\"", "\" lacks the word that follows it (every option: --help)\n"),
    "USAGE_NO_NUMBER": ("\"", "\" lacks its number (every option: --help)\n"),
    "USAGE_BAD_NUMBER": ("not a number: \"", "\" (every option: --help)\n"),
    "USAGE_BAD_WORD": ("bad option word \"", "\" (every option: --help)\n"),
    "USAGE_NO_PATTERN": ("no pattern", " (every option: --help)\n"),
    "USAGE_BAD_ENCODING": ("unknown encoding \"", "\" (known: cp932 sjis shift_jis euc-jp iso-2022-jp jis utf-8 utf-16le utf-16be auto)\n"),
}

# Messages; codes 2..15 are written after the prefix "NOLK: ".
MESSAGES = {
    "MSG_PREFIX": "NOLK: ",
    "MSG_STDIN_DEVICE": "標準入力が不適当です\n",
    "MSG_OPEN_FAILED_1": "ファイル ",
    "MSG_OPEN_FAILED_2": " がオープンできません\n",
    "MSG_TOO_MANY_EQUIVS": "任意文字同一視の指定が多すぎます\n",
    "MSG_LINE_TOO_LONG": "1行が長すぎます\n",
    "MSG_PATH_TOO_LONG": "パス名が長すぎます\n",
    "MSG_BAD_EXPR_1": "\"",
    "MSG_BAD_EXPR_2": "\" は不適切です\n",
    "MSG_READ_FAILED_1": "ファイル ",
    "MSG_READ_FAILED_2": " が読み込めません\n",
    # The same with the system's reason, which stands between the brackets.
    "MSG_READ_FAILED_REASON_1": " が読み込めません (",
    "MSG_READ_FAILED_REASON_2": ")\n",
    "MSG_WRITE_FAILED": "標準出力に書き込めません\n",
    # The temporary file that holds what an input that cannot seek may still
    # need: its folder, then the system's reason.
    "MSG_SPILL_FAILED_1": "フォルダ ",
    "MSG_SPILL_FAILED_2": " の一時ファイルに書き込めません (",
    "MSG_SPILL_FAILED_3": ")\n",
    "MSG_SAME_AS_OUTPUT_1": "ファイル ",
    "MSG_SAME_AS_OUTPUT_2": " は出力先と同じです\n",
    "MSG_NOT_CP932_1": "文字 ",
    "MSG_NOT_CP932_2": " はシフトJIS (コードページ932) にありません\n",
    "MSG_NOT_UTF8_1": "\"",
    "MSG_NOT_UTF8_2": "\" はUTF-8として読めません\n",
    "MSG_NO_MEMORY": "メモリが足りません\n",
    "MSG_EMPTY_PATTERN": "検索文字列が空になります\n",
    # A line of a UTF-8 table file (-ru): "ファイル <f> の <n> 行目: " and why.
    "MSG_TABLE_LINE_1": "ファイル ",
    "MSG_TABLE_LINE_2": " の ",
    "MSG_TABLE_LINE_3": " 行目: ",
    "MSG_TABLE_NOT_UTF8": "UTF-8として読めません\n",
    # How the read-failure message names standard input.
    "STDIN_NAME": "標準入力",
}


def literal(text):
    data = text.encode("cp932")
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


def main():
    print("// Generated by gen_messages.py from its UTF-8 texts; do not edit.")
    print("#pragma once")
    print()
    print("#include <string_view>")
    print()
    print("namespace nolk::text {")
    print()
    print("using namespace std::string_view_literals;")
    print()
    print("inline constexpr std::string_view USAGE_LINE_1 = %ssv;" % literal(USAGE_HEAD))
    print("inline constexpr std::string_view USAGE_NOTICE = %ssv;" % literal(USAGE_NOTICE))
    print("inline constexpr std::string_view USAGE_HEAD = %ssv;" % literal("".join(USAGE_BEFORE_PATH)))
    print("inline constexpr std::string_view USAGE_TABLE_PATH_PREFIX = %ssv;" % literal(USAGE_TABLE_PATH_PREFIX))
    print("inline constexpr std::string_view USAGE_TABLE_PATH_SUFFIX = %ssv;" % literal(USAGE_TABLE_PATH_SUFFIX))
    print("inline constexpr std::string_view VERSION = %ssv;" % literal(VERSION))
    print("inline constexpr std::string_view HELP_USAGE = %ssv;" % literal(HELP_USAGE))
    print("inline constexpr std::string_view HELP_HEAD = %ssv;" % literal(HELP_BEFORE_PATH))
    print("inline constexpr std::string_view HELP_TAIL = %ssv;" % literal(HELP_TABLE_PATH_SUFFIX))
    print("inline constexpr std::string_view USAGE_TAIL = %ssv;" % literal("".join(USAGE_AFTER_PATH)))
    for name, (before, after) in USAGE_FAULTS.items():
        print("inline constexpr std::string_view %s_1 = %ssv;" % (name, literal(before)))
        print("inline constexpr std::string_view %s_2 = %ssv;" % (name, literal(after)))
    for name, text in MESSAGES.items():
        print("inline constexpr std::string_view %s = %ssv;" % (name, literal(text)))
    print()
    print("}  // namespace nolk::text")


if __name__ == "__main__":
    main()
