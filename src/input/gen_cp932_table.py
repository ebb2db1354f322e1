#!/usr/bin/env python3
"""Generates cp932_table.inc: the code page 932 <-> Unicode tables (UTF-8 table
files of -ru, and nolk-u8's words and output).

The source is the C library's iconv converter "CP932" (glibc), asked one
character at a time through ctypes. It decodes exactly the characters of code
page 932 (single bytes 0x00..0x7F as ASCII, 0x5C and 0x7E included; 0xA1..0xDF
as half-width katakana; the user-defined area 0xF040..0xF9FC as U+E000..U+E757;
no character for 0x80, 0xA0, 0xFD..0xFF), and where the NEC and IBM extensions
give one character two or three codes it encodes it as code page 932's own
converter does: the JIS X 0208 code first, then NEC row 13, then the IBM
extension (0xFA40..0xFC4B) before the NEC-selected copy (0xED40..0xEEFC).
It also accepts, in one direction only, the characters that other Japanese
mappings use for a few codes (U+301C WAVE DASH for 0x8160, U+2212 MINUS SIGN
for 0x817C, U+00A5 YEN SIGN for 0x5C, ...), which is what a UTF-8 terminal
often sends for them. The generated file lists those.

Run it after changing it (the output is committed; nothing is needed at run
time):
    python3 src/input/gen_cp932_table.py > src/input/cp932_table.inc
"""

import ctypes
import ctypes.util
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
ICONV_FAILED = ctypes.c_size_t(-1).value


class Converter:
    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, ICONV_FAILED):
            sys.exit("iconv_open(%s, %s) failed" % (to, frm))

    def __call__(self, data):
        """Converts data whole, or returns None when any of it fails."""
        libc.iconv(self.cd, None, None, None, None)  # reset the shift state
        src = ctypes.create_string_buffer(data, len(data))
        dst = ctypes.create_string_buffer(64)
        src_p = ctypes.c_char_p(ctypes.addressof(src))
        dst_p = ctypes.c_char_p(ctypes.addressof(dst))
        src_left = ctypes.c_size_t(len(data))
        dst_left = ctypes.c_size_t(64)
        r = libc.iconv(self.cd, ctypes.byref(src_p), ctypes.byref(src_left), ctypes.byref(dst_p),
                       ctypes.byref(dst_left))
        if r == ICONV_FAILED or src_left.value != 0:
            return None
        flush = libc.iconv(self.cd, None, None, ctypes.byref(dst_p), ctypes.byref(dst_left))
        if flush == ICONV_FAILED:
            return None
        return dst.raw[:64 - dst_left.value]


LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))


def decode_table():
    to_ucs = Converter("UTF-32BE", "CP932")
    single = {}
    for b in range(0x100):
        out = to_ucs(bytes([b]))
        if out is not None:
            single[b] = int.from_bytes(out, "big")
    double = {}
    for lead in LEADS:
        for trail in TRAILS:
            out = to_ucs(bytes([lead, trail]))
            if out is not None:
                if len(out) != 4:
                    sys.exit("%02X%02X decodes to more than one character" % (lead, trail))
                double[lead << 8 | trail] = int.from_bytes(out, "big")
    return single, double


def encode_table():
    to_cp932 = Converter("CP932", "UTF-32BE")
    table = {}
    for u in range(0x110000):
        if 0xD800 <= u <= 0xDFFF:
            continue
        out = to_cp932(u.to_bytes(4, "big"))
        if out:  # the tag characters U+E0000..U+E007F convert to nothing
            table[u] = int.from_bytes(out, "big")
    return table


def check(single, double, encode):
    # What the tables rely on: ASCII and half-width katakana as fixed ranges,
    # every decoded character in the BMP and encodable again.
    for b in range(0x80):
        assert single.get(b) == b, "byte %02X" % b
    for b in range(0xA1, 0xE0):
        assert single.get(b) == 0xFF61 + b - 0xA1, "byte %02X" % b
    assert set(single) == set(range(0x80)) | set(range(0xA1, 0xE0)), "unexpected single bytes"
    for code, u in list(single.items()) + list(double.items()):
        assert u <= 0xFFFF and (u > 0 or code == 0), "%04X" % code
        assert u in encode, "U+%04X of %04X is not encodable" % (u, code)
        assert encode[u] == code or double.get(encode[u]) == u or single.get(encode[u]) == u
    for area in range(0xF0, 0xFA):
        for i, trail in enumerate(TRAILS):
            assert double[area << 8 | trail] == 0xE000 + (area - 0xF0) * 188 + i
    for u, code in encode.items():
        assert u <= 0xFFFF and code <= 0xFFFF


def rank(code):
    """Which of several codes for one character the encoder should pick."""
    lead = code >> 8
    if lead == 0x87:
        return 1  # NEC row 13
    if lead in (0xED, 0xEE):
        return 3  # NEC-selected copy of the IBM extensions
    if lead in (0xFA, 0xFB, 0xFC):
        return 2  # IBM extensions
    return 0  # JIS X 0208


def main():
    single, double = decode_table()
    encode = encode_table()
    check(single, double, encode)
    decoded = dict(single)
    decoded.update(double)
    one_way = sorted(u for u, code in encode.items() if decoded.get(code) != u)
    codes_of = {}
    for code, u in decoded.items():
        codes_of.setdefault(u, []).append(code)
    duplicates = [u for u, codes in codes_of.items() if len(codes) > 1]
    for u in duplicates:
        assert encode[u] == min(codes_of[u], key=lambda c: (rank(c), c)), "U+%04X" % u

    p = print
    p("// Generated by gen_cp932_table.py from the C library's iconv \"CP932\"; do not edit.")
    p("//")
    p("// kDecode: the Unicode character of each two-byte code, 0 where code page")
    p("// 932 has none; index (lead - 0x81 or lead - 0xE0 + 31) * 188 + trail")
    p("// index (trail - 0x40, or trail - 0x41 past 0x7F). Single bytes are fixed")
    p("// ranges: 0x00..0x7F ASCII, 0xA1..0xDF U+FF61..U+FF9F, the rest none.")
    p("//")
    p("// kEncode: every non-ASCII character that has a code, sorted by character.")
    p("// %d characters have two or three codes (NEC and IBM extensions); each is" % len(duplicates))
    p("// encoded as its JIS X 0208 code, else its NEC row 13 code, else its IBM")
    p("// extension code (0xFA40..0xFC4B) rather than the NEC-selected copy.")
    p("// Accepted in this direction only (decoding the code gives another character):")
    for u in one_way:
        p("//   U+%04X -> %04X (decodes as U+%04X)" % (u, encode[u], decoded[encode[u]]))
    p()
    p("inline constexpr uint16_t kDecode[%d] = {" % (len(LEADS) * len(TRAILS)))
    values = [double.get(lead << 8 | trail, 0) for lead in LEADS for trail in TRAILS]
    for i in range(0, len(values), 12):
        p("    " + " ".join("0x%04X," % v for v in values[i:i + 12]))
    p("};")
    p()
    pairs = sorted((u, code) for u, code in encode.items() if u >= 0x80)
    p("struct EncodeEntry {")
    p("  uint16_t unicode;")
    p("  uint16_t cp932;")
    p("};")
    p()
    p("inline constexpr EncodeEntry kEncode[%d] = {" % len(pairs))
    for i in range(0, len(pairs), 6):
        p("    " + " ".join("{0x%04X, 0x%04X}," % pc for pc in pairs[i:i + 6]))
    p("};")


if __name__ == "__main__":
    main()
