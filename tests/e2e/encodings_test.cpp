// One text in every encoding: every mode finds the same lines in each, in
// both programs and through both engines; --guess names each; the lines come
// out in the program's own encoding.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_support.h"

namespace nolk::testing {
namespace {

using namespace std::string_literals;

const std::string kU8 = NOLK_U8_BINARY;

// The text: half-width kana, NEC row 13 (①㈱), IBM extensions (纊髙﨑), a
// character code page 932 lacks (丂, U+4E02), an invalid sequence (where
// U+E000 stands), CR LF and LF line ends, a word across a line end and a
// ruled-line table.
const std::string kText =
    "検索の見本です。ｶﾀｶﾅとかなとカナ。\r\n"
    "NEC の①㈱と IBM の纊髙﨑。\n"
    "欠ける字丂と壊れた\xEE\x80\x80字の行で検索\r\n"
    "行をまたぐ検\r\n"
    "索もあります。ＮＯＬＫ nolk\n"
    "コーヒーとｺｰﾋｰとコ－ヒ－\r\n"
    "│検索ツ　│文字列を検索す│\r\n"
    "│ール　　│るための道具　│\r\n"
    "最後の行";

std::string convert(const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t in_left = in.size();
  char* o = out.data();
  size_t o_left = out.size();
  EXPECT_NE(iconv(cd, &ip, &in_left, &o, &o_left), static_cast<size_t>(-1)) << to;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  iconv_close(cd);
  out.resize(out.size() - o_left);
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// EUC-JP as ISO-2022-JP writes it: each run of a set after its escape.
std::string euc_to_iso2022(const std::string& euc) {
  std::string out;
  int set = 0;  // 0 ASCII, 1 kana, 2 JIS X 0208, 3 JIS X 0212
  auto select = [&](int s, const char* escape) {
    if (set != s) out += escape;
    set = s;
  };
  for (size_t i = 0; i < euc.size(); ++i) {
    auto b = static_cast<uint8_t>(euc[i]);
    if (b == 0x8E) {
      select(1, "\x1B(I");
      out += static_cast<char>(euc[++i] & 0x7F);
    } else if (b == 0x8F) {
      select(3, "\x1B$(D");
      out += static_cast<char>(euc[i + 1] & 0x7F);
      out += static_cast<char>(euc[i + 2] & 0x7F);
      i += 2;
    } else if (b >= 0xA1 && b != 0xFF) {
      select(2, "\x1B$B");
      out += static_cast<char>(b & 0x7F);
      out += static_cast<char>(euc[++i] & 0x7F);
    } else if (b == '\r' || b == '\n' || b == 0xFF) {
      out += static_cast<char>(b);  // line ends and the broken byte in any set
    } else {
      select(0, "\x1B(B");
      out += static_cast<char>(b);
    }
  }
  select(0, "\x1B(B");
  return out;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Fixture {
  std::string name;      // file name, as --guess names the encoding
  std::string encoding;  // --encoding
  std::string guess;     // what --guess says
  std::string path;
};

// The text in each encoding, in files of one directory.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = [] {
    // Code page 932 has neither 丂 nor a broken sequence here: 〓 stands
    // for both, as nolk writes them.
    std::string cp932_text = kText;
    replace_all(cp932_text, "丂", "〓");
    replace_all(cp932_text, "\xEE\x80\x80", "〓");
    std::string euc = convert("UTF-8", "EUC-JP-MS", kText);
    replace_all(euc, convert("UTF-8", "EUC-JP-MS", "\xEE\x80\x80"), "\xFF");
    std::string u8 = kText;
    replace_all(u8, "\xEE\x80\x80", "\xFF");
    std::string le = convert("UTF-8", "UTF-16LE", kText);
    replace_all(le, "\x00\xE0"s, "\x00\xDC"s);  // a lone surrogate
    std::string be = convert("UTF-8", "UTF-16BE", kText);
    replace_all(be, "\xE0\x00"s, "\xDC\x00"s);
    std::vector<Fixture> f = {
        {"cp932.txt", "cp932", "CP932 (MIXED)", write_temp_file("enc/cp932.txt", sjis(cp932_text))},
        {"euc.txt", "euc-jp", "EUC-JP (MIXED)", write_temp_file("enc/euc.txt", euc)},
        {"iso.txt", "jis", "ISO-2022-JP (MIXED)", write_temp_file("enc/iso.txt", euc_to_iso2022(euc))},
        {"utf8.txt", "utf-8", "UTF-8 (MIXED)", write_temp_file("enc/utf8.txt", u8)},
        {"utf8bom.txt", "utf-8", "UTF-8 (MIXED)", write_temp_file("enc/utf8bom.txt", "\xEF\xBB\xBF" + u8)},
        {"utf16le.txt", "utf-16le", "UTF-16LE (MIXED)", write_temp_file("enc/utf16le.txt", "\xFF\xFE" + le)},
        {"utf16be.txt", "utf-16be", "UTF-16BE (MIXED)", write_temp_file("enc/utf16be.txt", be)},
    };
    return f;
  }();
  return all;
}

// Patterns in UTF-8, with the options of each mode.
const std::vector<std::vector<std::string>>& cases() {
  static const std::vector<std::vector<std::string>> all = {
      {"検索"},
      {"-t", "検索も"},
      {"-L", "-t", "検索も"},
      {"-F2", "見本かな"},
      {"-F1", "字検索"},
      {"-K2", "j", "検索ツール"},
      {"-a11", "-k11", "NOLK"},
      {"-k11", "カタカナ"},
      {"-k11", "-rc", "-t", "コーヒー"},
      {"-re", "/髙/高/", "高﨑"},
      {"-N", "-k11", "かた"},
      {"-c", "の"},
      {"-A1", "-t", "①㈱"},
      {"--color=always", "-t", "纊髙"},
      {"壊れた字"},
      {"字の行"},
      {"最後の行"},
  };
  return all;
}

// nolk-u8 reads each file as its first bytes say, and writes the same lines
// for all but code page 932, where 〓 is stored for what the others lack.
TEST(Encodings, EveryModeFindsTheSameLinesInEachEncoding) {
  for (const std::vector<std::string>& c : cases()) {
    SCOPED_TRACE(c.back());
    std::string want_u8, want_nolk;
    int want_status = -1;
    for (const Fixture& f : fixtures()) {
      SCOPED_TRACE(f.name);
      std::vector<std::string> args = c;
      args.push_back(f.path);
      RunResult u8 = run_binary(args, {}, kU8);
      std::vector<std::string> cp932_args{"--encoding=" + f.encoding};
      for (const std::string& a : c) cp932_args.push_back(sjis(a));
      cp932_args.push_back(f.path);
      RunResult nolk = run_binary(cp932_args);
      // The same lines whatever the file is called.
      replace_all(u8.out, f.path, "FILE");
      replace_all(nolk.out, f.path, "FILE");
      EXPECT_EQ(u8.err, "");
      EXPECT_EQ(nolk.err, "");
      if (f.name == "cp932.txt") {
        want_nolk = nolk.out;
        want_status = nolk.status;
        continue;
      }
      if (f.name == "euc.txt") want_u8 = u8.out;
      EXPECT_EQ(u8.out, want_u8);
      EXPECT_EQ(u8.status, want_status);
      EXPECT_EQ(nolk.out, want_nolk);
      EXPECT_EQ(nolk.status, want_status);
    }
  }
}

// A file of many chunks is decoded on several threads: the lines are those
// of one thread, and the same in each encoding.
TEST(Encodings, ALargeFileDecodedOnSeveralThreadsGivesTheSameLines) {
  const std::vector<std::vector<std::string>> big_cases = {
      {"-n", "-t", "検索も"}, {"-c", "の"}, {"-A1", "-k11", "かた"}, {"--color=always", "纊髙"}};
  std::string want;
  for (const Fixture& f : fixtures()) {
    if (f.name == "cp932.txt" || f.name == "iso.txt") continue;
    SCOPED_TRACE(f.name);
    std::string text = read_all(f.path);
    std::string bom = f.name == "utf8bom.txt" ? text.substr(0, 3) : f.name == "utf16le.txt" ? text.substr(0, 2) : "";
    std::string body = text.substr(bom.size());
    std::string big = bom;
    for (int k = 0; k < 1500; ++k) big += body;
    const std::string path = write_temp_file("enc/big-" + f.name, big);
    std::string outs;
    for (const std::vector<std::string>& c : big_cases) {
      auto run_with = [&](const char* threads) {
        std::vector<std::string> args = {threads};
        args.insert(args.end(), c.begin(), c.end());
        args.push_back(path);
        return run_binary(args, {}, kU8);
      };
      RunResult serial = run_with("-j1");
      RunResult parallel = run_with("-j2");
      EXPECT_EQ(parallel.status, 0) << c.back();
      EXPECT_EQ(parallel.err, "");
      EXPECT_EQ(parallel.out, serial.out) << c.back();
      EXPECT_EQ(run_with("-j4").out, serial.out) << c.back();
      replace_all(parallel.out, path, "FILE");
      outs += parallel.out;
    }
    if (want.empty()) want = outs;
    EXPECT_EQ(outs, want);
  }
}

// Both engines, and reads through buffers of a few bytes, report the same
// on every view (in-process, as nolk with detection).
TEST(Encodings, BothEnginesAgreeOnEveryView) {
  for (const Fixture& f : fixtures()) {
    FakeHost host;
    host.files["in.txt"] = read_all(f.path);
    for (const std::vector<std::string>& c : cases()) {
      std::vector<std::string> args{"--encoding=auto"};
      for (const std::string& a : c) args.push_back(sjis(a));
      args.push_back("in.txt");
      SCOPED_TRACE(f.name + " " + c.back());
      RunResult ref = run_in_process(host, args, RunOptions{.reference_engine = true});
      RunResult fast = run_in_process(host, args, RunOptions{.fast_engine_only = true});
      RunResult small = run_in_process(host, args, RunOptions{.fast_engine_only = true, .input_buffer_size = 5});
      EXPECT_EQ(fast.out, ref.out);
      EXPECT_EQ(fast.status, ref.status);
      EXPECT_EQ(small.out, ref.out);
      EXPECT_EQ(ref.err, "");
    }
  }
}

// What the lines look like: stored characters in UTF-8 (a character code
// page 932 lacks as itself, a broken sequence as U+FFFD), and in code page
// 932 from nolk (〓 for both).
TEST(Encodings, LinesComeOutInTheProgramsEncoding) {
  for (const Fixture& f : fixtures()) {
    if (f.name == "cp932.txt") continue;
    SCOPED_TRACE(f.name);
    RunResult u8 = run_binary({"-L", "-t", "字の行", f.path}, {}, kU8);
    EXPECT_EQ(u8.out, f.path + " 3: 欠ける字丂と壊れた\uFFFD字の行で検索\n");
    RunResult nolk = run_binary({"--encoding=auto", "-L", "-t", sjis("字の行"), f.path});
    EXPECT_EQ(nolk.out, f.path + sjis(" 3: 欠ける字〓と壊れた〓字の行で検索\r\n"));
    // nolk reads code page 932 unless told otherwise: the UTF-8 file's text
    // is then no text of its.
    if (f.name == "utf8.txt") {
      EXPECT_EQ(run_binary({sjis("字の行"), f.path}).status, 1);
    }
  }
}

// --column counts the stored bytes of the line up to the occurrence, as a
// byte offset in the file does, in whatever encoding: a character code page
// 932 lacks, an invalid sequence, a byte order mark on the first line and an
// escape count what they take in the file. The columns are counted by hand.
TEST(Encodings, ColumnsCountTheStoredBytes) {
  // UTF-8: a b, 😀 (4 bytes), c, a broken sequence (1), A, then 検索 at 10.
  const std::string u8 = write_temp_file("enc-col/utf8.txt", "ab😀c\xE3" "A検索です\nx検索と検索\n");
  // EUC-JP: a b, 丂 (JIS X 0212, 3 bytes), c, a bad byte, A: 検索 at 9.
  const std::string euc = write_temp_file(
      "enc-col/euc.txt", "ab\x8F\xB0\xA1" "c\xFF" "A\xB8\xA1\xBA\xF7\n" "x\xB8\xA1\xBA\xF7\xA4\xC8\xB8\xA1\xBA\xF7\n");
  // UTF-16 LE: the byte order mark (2), a b, 😀 (4), c, a high surrogate
  // alone, A, then 検索 at 17.
  const std::string le = write_temp_file("enc-col/utf16le.txt", "\xFF\xFE" "a\0b\0\x3D\xD8\x00\xDE" "c\0\x3D\xD8" "A\0"
                                                               "\x1C\x69\x22\x7D\n\0"
                                                               "x\0\x1C\x69\x22\x7D\x68\x30\x1C\x69\x22\x7D\n\0"s);
  // ISO-2022-JP: a b and the escape to kanji (3) before 検索; a line that
  // begins with its escape.
  const std::string iso = write_temp_file("enc-col/iso.txt", "ab\x1B$B8!:w\x1B(B\n\x1B$B8!:w\x1B(B\n");
  // A byte order mark before the first line counts in it.
  const std::string bom = write_temp_file("enc-col/bom.txt", "\xEF\xBB\xBF検索\nx検索\n");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"--encoding=utf-8", "-n", "--column", "検索", u8}, "1:10:ab😀c\uFFFDA検索です\n2:2:x検索と検索\n"},
      {{"--encoding=utf-8", "-o", "--column", "検索", u8}, "10:検索\n2:検索\n11:検索\n"},
      {{"--encoding=utf-8", "--column", "-A1", "です", u8}, "16:ab😀c\uFFFDA検索です\nx検索と検索\n"},
      {{"--encoding=euc-jp", "-n", "--column", "検索", euc}, "1:9:ab丂c\uFFFDA検索\n2:2:x検索と検索\n"},
      {{"--encoding=euc-jp", "-o", "--column", "検索", euc}, "9:検索\n2:検索\n8:検索\n"},
      {{"-n", "--column", "検索", le}, "1:17:ab😀c\uFFFDA検索\n2:3:x検索と検索\n"},
      {{"-o", "--column", "検索", le}, "17:検索\n3:検索\n9:検索\n"},
      {{"-n", "--column", "検索", iso}, "1:6:ab検索\n2:4:検索\n"},
      {{"-o", "--column", "索", iso}, "8:索\n6:索\n"},
      {{"-n", "--column", "検索", bom}, "1:4:検索\n2:2:x検索\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_binary(c.words, {}, kU8).out, c.out) << ::testing::PrintToString(c.words);
  }
  // nolk writes the lines in code page 932; the columns are the same.
  RunResult nolk = run_binary({"--encoding=auto", "-L", "-n", "--column", sjis("検索"), le});
  EXPECT_EQ(nolk.out, sjis("1:17:ab〓c〓A検索\r\n2:3:x検索と検索\r\n"));
  nolk = run_binary({"--encoding=euc-jp", "-L", "-o", "--column", sjis("検索"), euc});
  EXPECT_EQ(nolk.out, sjis("9:検索\r\n2:検索\r\n8:検索\r\n"));
}

// Characters that code page 932 takes for its own (〜 U+301C for ～, − U+2212
// for －, ¥ for the byte 0x5C) are found as those, and written as stored.
TEST(Encodings, CharactersCodePage932TakesForItsOwnAreWrittenAsStored) {
  const std::string text = "波〜と−と¥100\n";
  const std::string path = write_temp_file("enc-own/utf8.txt", text);
  const std::string le = write_temp_file("enc-own/utf16.txt", "\xFF\xFE" + convert("UTF-8", "UTF-16LE", text));
  for (const std::string& p : {path, le}) {
    RunResult u8 = run_binary({"波～と－", p}, {}, kU8);
    EXPECT_EQ(u8.out, text);
    u8 = run_binary({"--color=always", "～と", p}, {}, kU8);
    EXPECT_EQ(u8.out, "波\x1B[01;31m〜と\x1B[m−と¥100\n");
    // -o from such a character on, and with --color.
    u8 = run_binary({"-o", "～と－", p}, {}, kU8);
    EXPECT_EQ(u8.out, "〜と−\n");
    u8 = run_binary({"-o", "--color=always", "－と", p}, {}, kU8);
    EXPECT_EQ(u8.out, "\x1B[01;31m−と\x1B[m\n");
    RunResult nolk = run_binary({"--encoding=auto", sjis("波～"), p});
    EXPECT_EQ(nolk.out, sjis("波～と－と") + "\\100\n\r\n");
  }
}

TEST(Encodings, GuessNamesEachEncodingAndItsLineEnds) {
  std::string want;
  for (const Fixture& f : fixtures()) want += f.path + ": " + f.guess + "\n";
  std::vector<std::string> args{"--guess"};
  for (const Fixture& f : fixtures()) args.push_back(f.path);
  RunResult u8 = run_binary(args, {}, kU8);
  EXPECT_EQ(u8.status, 0);
  EXPECT_EQ(u8.out, want);
  args.insert(args.begin(), "--encoding=auto");
  RunResult nolk = run_binary(args);
  EXPECT_EQ(nolk.out, crlf(want));
  // nolk reads code page 932 unless told otherwise.
  EXPECT_EQ(run_binary({"--guess", fixtures()[3].path}).out, fixtures()[3].path + ": CP932 (MIXED)\r\n");
  // One encoding for all: it is named, not guessed; standard input too.
  RunResult one = run_binary({"--encoding=utf-8", "--guess"}, Stdin::file("a\nb\n"), kU8);
  EXPECT_EQ(one.out, "標準入力: UTF-8 (LF)\n");
  RunResult missing = run_binary({"--guess", temp_dir() + "/enc/none"}, {}, kU8);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
}

// Under -R every file is searched, the UTF-16 ones too (a NUL byte makes a
// file binary only in the encodings without NUL bytes in text).
TEST(Encodings, TreesOfMixedEncodings) {
  fixtures();  // written first
  const std::string dir = temp_dir() + "/enc";
  write_temp_file("enc/bin/data.bin", "\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3E\0\x01\0\0\0"s);
  RunResult r = run_binary({"-R", "-c", "-t", "検索", dir}, {}, kU8);
  EXPECT_EQ(r.status, 0);
  for (const Fixture& f : fixtures()) EXPECT_NE(r.out.find(f.path + " 4\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("data.bin"), std::string::npos);
  RunResult one = run_binary({"-R", "-j1", "-t", "検索", dir}, {}, kU8);
  RunResult many = run_binary({"-R", "-j4", "-t", "検索", dir}, {}, kU8);
  EXPECT_EQ(many.out, one.out);
  // --encoding=cp932 turns detection off: the other files read as code
  // page 932 (the UTF-16 ones as binary).
  RunResult off = run_binary({"-R", "-c", "-t", "--encoding=cp932", "検索", dir}, {}, kU8);
  EXPECT_NE(off.out.find(dir + "/cp932.txt 4\n"), std::string::npos) << off.out;
  EXPECT_EQ(off.out.find("utf16"), std::string::npos) << off.out;
}

// A view several times as long as its file (each stray byte a mark of its
// own) is read whole through the buffer that the file's size gives.
TEST(Encodings, AViewLongerThanItsFileIsReadWhole) {
  std::string text, last;
  for (int line = 1; line <= 300; ++line) {
    text += std::string(100, '\xFF') + (line % 7 == 0 ? "検索" : "x") + "\n";
    if (line % 7 == 0) {
      last = std::to_string(line) + ":";
      for (int k = 0; k < 100; ++k) last += "\uFFFD";
      last += "検索\n";
    }
  }
  const std::string path = write_temp_file("enc-long-view/stray.txt", text);
  RunResult count = run_binary({"--encoding=utf-8", "-c", "検索", path}, {}, kU8);
  EXPECT_EQ(count.out, "42\n");
  RunResult lines = run_binary({"--encoding=utf-8", "-n", "検索", path}, {}, kU8);
  ASSERT_GE(lines.out.size(), last.size());
  EXPECT_EQ(lines.out.substr(lines.out.size() - last.size()), last);
  EXPECT_EQ(lines.status, 0);
}

// Standard input, from a file or a pipe, is detected as a file is (a pipe
// from what has come when the search begins).
TEST(Encodings, StandardInputFromAFileOrAPipe) {
  const std::string text = "会議で検索の話\r\n😀と検索\r\n";
  for (const Stdin& in : {Stdin::file(text), Stdin::pipe(text),
                          Stdin::pipe(convert("UTF-8", "UTF-16", text))}) {
    RunResult r = run_binary({"-t", "議事録", "検索"}, in, kU8);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "議事録 1: 会議で検索の話\n議事録 2: 😀と検索\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Encodings, AnUnknownNameIsAUsageError) {
  for (const std::string& binary : {nolk_binary(), kU8}) {
    RunResult r = run_binary({"--encoding=latin1", "x", fixtures()[0].path}, {}, binary);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("unknown encoding \"latin1\""), std::string::npos) << r.err;
    r = run_binary({"--encoding", "utf-8", "x"}, {}, binary);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unknown option \"--encoding\""), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace nolk::testing
