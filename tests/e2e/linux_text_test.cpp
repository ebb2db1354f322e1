// Text as Linux leaves it, end to end through both binaries: line feeds as
// line ends (-L), the pattern read as the text is (-N), and table files
// written in UTF-8 (-ru). nolk gets every word in code page 932, nolk-u8 the
// same words in UTF-8; both must write the same lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e_support.h"
#include "input/cp932_unicode.h"

namespace nolk::testing {
namespace {

const std::string kU8 = NOLK_U8_BINARY;

struct Case {
  const char* what;
  std::vector<std::string> args;  // UTF-8; file names are ASCII
  std::string want;               // what nolk writes, code page 932 with CR LF
  Stdin in = {};
};

// Runs each case with both binaries; the exit status is 0 when a line is
// written, else 1.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> cp932;
    for (const std::string& a : c.args) cp932.push_back(sjis(a));
    RunResult nolk = run_binary(cp932, c.in);
    EXPECT_EQ(nolk.out, c.want) << as_u8(nolk.out);
    EXPECT_EQ(nolk.err, "");
    EXPECT_EQ(nolk.status, c.want.empty() ? 1 : 0);
    // From nolk's defaults: nolk-u8's own are tested on their own.
    std::vector<std::string> u8_args{"--no-lf-ends", "--as-written"};
    u8_args.insert(u8_args.end(), c.args.begin(), c.args.end());
    RunResult u8 = run_binary(u8_args, c.in, kU8);
    EXPECT_EQ(u8.out, as_u8(c.want));
    EXPECT_EQ(u8.err, "");
    EXPECT_EQ(u8.status, nolk.status);
  }
}

// Both binaries end with status 1 and the message, given in UTF-8.
// The message of each binary: `u8_text` for nolk-u8 when it differs.
void expect_message(const std::vector<std::string>& args, const std::string& text,
                    const std::string& u8_text = {}) {
  SCOPED_TRACE(text);
  std::vector<std::string> cp932;
  for (const std::string& a : args) cp932.push_back(sjis(a));
  RunResult nolk = run_binary(cp932);
  EXPECT_EQ(nolk.out, "");
  EXPECT_EQ(utf8(nolk.err), utf8(message(text)));
  EXPECT_EQ(nolk.status, 1);
  RunResult u8 = run_binary(args, {}, kU8);
  EXPECT_EQ(u8.out, "");
  EXPECT_EQ(u8.err, "NOLK: " + (u8_text.empty() ? text : u8_text) + "\n");
  EXPECT_EQ(u8.status, 1);
}

void expect_usage(const std::vector<std::string>& args) {
  SCOPED_TRACE(::testing::PrintToString(args));
  RunResult nolk = run_binary(args);
  EXPECT_EQ(nolk.status, 1);
  EXPECT_NE(nolk.err.find(sjis("使用方法")), std::string::npos);
  RunResult u8 = run_binary(args, {}, kU8);
  EXPECT_EQ(u8.status, 1);
  EXPECT_NE(u8.err.find("使用方法"), std::string::npos);
}

std::string tagged(const std::string& name, int line, const std::string& bytes) {
  return name + " " + std::to_string(line) + ": " + bytes + "\r\n";
}

TEST(LineFeeds, EndLinesWhereverACarriageReturnDoes) {
  const std::string lines = write_temp_file("lf/lines.txt", sjis("一行目\n検索\n\n検\n索\nend"));
  const std::string mixed = write_temp_file("lf/mixed.txt", "ab\r\nab\nab\rab\r\n\nab");
  const std::string fuzzy = write_temp_file("lf/fuzzy.txt", "ab\n\nc\n");
  const std::string cells = write_temp_file("lf/cells.txt", "|abc|x|\n|def|y|\n");
  const std::string lead = write_temp_file("lf/lead.txt", "x\x82\nab\n\x82\n\nab");
  const std::string spaces = write_temp_file("lf/spaces.txt", "a\n b\nab\n");
  const std::string cr = write_temp_file("lf/cr.txt", "a\nb\nx\r\nb\n");
  run_cases({
      {"without -L a file of LF lines is one line", {"-t", "検索", lines},
       tagged(lines, 1, sjis("一行目\n検索\n\n検\n索\nend"))},
      {"tags count LF lines, empty ones too", {"-L", "-t", "検索", lines},
       tagged(lines, 2, sjis("検索")) + tagged(lines, 4, sjis("検"))},
      {"-L among the other options", {"-t", "-L", "-s", "end", lines}, tagged(lines, 6, "end")},
      {"CR LF, LF and a lone CR, each line once", {"-L", "-t", "ab", mixed},
       tagged(mixed, 1, "ab") + tagged(mixed, 2, "ab") + tagged(mixed, 3, "ab") +
           tagged(mixed, 4, "ab") + tagged(mixed, 6, "ab")},
      {"-F2 counts the empty LF line", {"-L", "-F2", "abc", fuzzy}, ""},
      {"-F3 reaches c", {"-L", "-F3", "-t", "abc", fuzzy}, tagged(fuzzy, 1, "ab")},
      {"-F1 without -L sees one line", {"-F1", "abc", fuzzy}, "ab\n\nc\n\r\n"},
      {"ruled cells resume on the next LF line", {"-L", "-K2", "h", "-t", "abcdef", cells},
       tagged(cells, 1, "|abc|x|")},
      {"a lead byte before LF is a lead byte before a line end", {"-L", "-t", "ab", lead},
       tagged(lead, 2, "ab") + tagged(lead, 5, "ab")},
      {"plain mode runs across that line end", {"-L", "-t", "xab", lead}, tagged(lead, 1, "x\x82")},
      {"deleted spaces, line numbers kept", {"-L", "-t", "ab", spaces},
       tagged(spaces, 1, "a") + tagged(spaces, 3, "ab")},
      // An equivalence naming CR acts on a lone LF too; one naming LF only
      // sees the LF of CR LF.
      {"deleting CR joins LF lines", {"-L", "-re", "/\r//", "-t", "ab", cr}, tagged(cr, 1, "a")},
      {"LF read as Z after CR", {"-L", "-re", "/\n/Z/", "-t", "bxZb", cr}, tagged(cr, 2, "b")},
      {"and a lone LF not", {"-L", "-re", "/\n/Z/", "aZb", cr}, ""},
  });
}

TEST(LineFeeds, StandardInputAtAnOffsetAndAcrossBufferRefills) {
  // Standard input stands on the LF of a CR LF: the byte before the search
  // start counts as no CR, so that LF ends an empty first line.
  const std::string text = "x\r\nab\nab";
  run_cases({
      {"the LF at the start ends line 1", {"-L", "-t", "in", "ab"},
       tagged("in", 2, "ab") + tagged("in", 3, "ab"), Stdin::file(text, 2)},
      {"one byte on", {"-L", "-t", "in", "ab"}, tagged("in", 1, "ab") + tagged("in", 2, "ab"),
       Stdin::file(text, 3)},
      {"a pipe", {"-L", "-t", "in", "ab"},
       tagged("in", 2, "ab") + tagged("in", 3, "ab"), Stdin::pipe(text)},
  });
  // A LF just before, at and just after the end of the first read (256
  // KiB), with an empty LF line after it.
  for (int off : {-1, 0, 1}) {
    const std::string pad(static_cast<size_t>((1 << 18) + off - 2), '.');
    const std::string path = write_temp_file("lf/refill.txt", pad + "ab\n\nab\n");
    run_cases({{"a refill", {"-L", "-t", "ab", path},
                tagged(path, 1, pad + "ab") + tagged(path, 3, "ab")}});
    // The same through a pipe, read as it arrives.
    run_cases({{"a refill from a pipe", {"-L", "-t", "in", "ab"},
                tagged("in", 1, pad + "ab") + tagged("in", 3, "ab"),
                Stdin::pipe(pad + "ab\n\nab\n")}});
  }
}

// Reads of three bytes: every LF meets a read boundary somewhere, and the
// byte before each read comes from the read before it.
TEST(LineFeeds, ShortReadsChangeNothing) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += (i % 3 ? "yb" : "\n\x82") + std::string(i % 5 == 0 ? "\r\n" : "\n");
  const std::string path = write_temp_file("lf/short.txt", text);
  const std::vector<std::string> args = {"-L", "-t", "-F2", "by", path};
  RunResult whole = run_binary(args);
  ASSERT_EQ(whole.status, 0);
  RunResult shortened = run_shell(with_faults("NOLK_FAULT_READ_MAX=3") + " exec \"$0\" \"$@\"", args);
  EXPECT_EQ(shortened.out, whole.out);
  EXPECT_EQ(shortened.err, "");
  EXPECT_EQ(shortened.status, 0);
}

TEST(LineFeeds, StrictWords) {
  const std::string path = write_temp_file("lf/strict.txt", "ab\n");
  for (const char* word : {"-L1", "-Lx", "-LK"}) expect_usage({word, "ab", path});
}

TEST(ReadPattern, ThePatternIsReadAsTheTextIs) {
  const std::string words = write_temp_file(
      "read/words.txt", sjis("ケンサク\r\nけんさく\r\nフアイル\r\nファイル\r\nC++ と Ｃ＋＋\r\nab\r\n"));
  const std::string cells = write_temp_file("read/cells.txt", sjis("ab｜x\r\ncd｜y\r\n"));
  run_cases({
      {"hiragana under -k11, without -N", {"-k11", "-t", "けんさく", words}, ""},
      {"hiragana under -k11", {"-k11", "-N", "-t", "けんさく", words},
       tagged(words, 1, sjis("ケンサク")) + tagged(words, 2, sjis("けんさく"))},
      {"small kana under -rk", {"-N", "-rk", "-t", "ファイル", words},
       tagged(words, 3, sjis("フアイル")) + tagged(words, 4, sjis("ファイル"))},
      {"full-width under -a11", {"-a11", "-N", "-t", "Ｃ＋＋", words},
       tagged(words, 5, sjis("C++ と Ｃ＋＋"))},
      {"spaces deleted", {"-N", "-t", "a　b", words}, tagged(words, 6, "ab")},
      {"the case fold", {"-a01", "-N", "-t", "AB", words}, tagged(words, 6, "ab")},
      {"-N before the table is complete", {"-N", "-re", "/x/a/", "-t", "xb", words},
       tagged(words, 6, "ab")},
      {"-rr after -N", {"-N", "-rr", "a　b", words}, ""},
      // The ruled-line characters are not read: ｜ stays full-width while
      // the text's ｜ reads as |, so it closes no cell.
      {"ruled-line characters as written", {"-a10", "-N", "-K2", "c", "｜", "abcd", cells}, ""},
      {"ruled-line characters as they read", {"-a10", "-N", "-K2", "c", "|", "-t", "abcd", cells},
       tagged(cells, 1, sjis("ab｜x"))},
  });
}

// A one-byte replacement that is a lead byte is one character of the
// pattern, as it is of the text: it does not swallow the character after
// it. Line ends in the pattern are left out, as they take no part in an
// occurrence. With nolk (the expression is no UTF-8) and each engine.
TEST(ReadPattern, ThePatternIsTheCodesTheTextGives) {
  const std::string lead = "/c/\\\x98/";  // c reads as the byte 0x98 alone
  struct CodesCase {
    std::vector<std::string> args;
    std::string text, want;
  };
  const CodesCase cases[] = {
      {{"-N", "-re", lead, "ca"}, "ca", "ca\r\n"},
      {{"-N", "-re", lead, "ca"}, "xca\r\n", "xca\r\n"},
      {{"-N", "-re", lead, "cac"}, "cac", "cac\r\n"},
      {{"-re", lead, "\x98"}, "ca", "ca\r\n"},
      {{"-N", "ab\r\ncd"}, "ab\r\ncd\r\n", "ab\r\n"},
      {{"-N", "-L", "ab\ncd"}, "ab\ncd\n", "ab\r\n"},
      {{"-N", "-F1", "a\rd"}, "abcd\r\n", "abcd\r\n"},
  };
  for (const CodesCase& c : cases) {
    std::string where;
    for (const std::string& a : c.args) where += a + " ";
    std::vector<std::string> args = c.args;
    args.push_back("in");
    FakeHost host;
    host.files["in"] = c.text;
    for (const RunOptions& engine : {RunOptions{.reference_engine = true}, RunOptions{.fast_engine_only = true}}) {
      RunResult r = run_in_process(host, args, engine);
      EXPECT_EQ(r.out, c.want) << where << (engine.reference_engine ? "reference" : "fast");
      EXPECT_EQ(r.status, 0) << where;
    }
    args.back() = write_temp_file("read/codes.txt", c.text);
    RunResult nolk = run_binary(args);
    EXPECT_EQ(nolk.out, c.want) << where;
    EXPECT_EQ(nolk.status, 0) << where;
  }
  // Line ends alone read as nothing.
  expect_message({"-N", "\r\n", write_temp_file("read/crlf.txt", "ab\r\n")}, "検索文字列が空になります");
}

TEST(ReadPattern, APatternThatReadsAsNothing) {
  const std::string path = write_temp_file("read/empty.txt", "ab\r\n");
  expect_message({"-N", " ", path}, "検索文字列が空になります");
  expect_message({"-N", "-re", "/x//", "-s", "x　x", path}, "検索文字列が空になります");
  expect_message({"-N", "-rc2", "ー", path}, "検索文字列が空になります");
  // Without -N an empty pattern finds nothing, quietly.
  RunResult plain = run_binary({"", path});
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.status, 1);
  for (const char* word : {"-Nx", "-N1", "-Na"}) expect_usage({word, "ab", path});
}

TEST(Utf8Tables, LoadAsTheirCodePage932Form) {
  const std::string school = write_temp_file("u8tbl/school.txt", sjis("國學院\r\n学校\r\n"));
  const std::string bom = write_temp_file("u8tbl/bom.tbl", "\xEF\xBB\xBF# 旧字体\n/國/国/學/学/\n");
  const std::string crlf = write_temp_file("u8tbl/crlf.tbl", "/國/国/\r\n/ｶﾞ/ガ/\r\n");
  const std::string sjis_table = write_temp_file("u8tbl/sjis.tbl", sjis("/國/国/\r\n"));
  // Read in order, so a pipe serves.
  RunResult piped = run_shell("exec \"$0\" -ru <(printf '/國/国/\\n') \"$1\" \"$2\"",
                              {sjis("国"), school});
  EXPECT_EQ(piped.out, sjis("國學院\r\n"));
  EXPECT_EQ(piped.status, 0);
  run_cases({
      {"a leading byte order mark", {"-t", "-ru", bom, "学", school},
       tagged(school, 1, sjis("國學院")) + tagged(school, 2, sjis("学校"))},
      {"CR LF lines", {"-ru", crlf, "国", school}, sjis("國學院\r\n")},
      {"as -rf loads the Shift JIS form", {"-rf", sjis_table, "国", school}, sjis("國學院\r\n")},
  });
}

TEST(Utf8Tables, ErrorsNameTheFileAndLine) {
  const std::string school = write_temp_file("u8tbl/errors.txt", "ab\r\n");
  const std::string emoji = write_temp_file("u8tbl/emoji.tbl", "# ok\n/a/b/\n/😀/x/\n");
  const std::string sjis_table = write_temp_file("u8tbl/sjis-bytes.tbl", sjis("/國/国/\r\n"));
  const std::string bad_expr = write_temp_file("u8tbl/expr.tbl", "/國/\n");
  expect_message({"-ru", emoji, "ab", school},
                 "ファイル " + emoji + " の 3 行目: 文字 U+1F600 はシフトJIS (コードページ932) にありません");
  expect_message({"-ru", sjis_table, "ab", school},
                 "ファイル " + sjis_table + " の 1 行目: UTF-8として読めません");
  // A line the expression parser or the line limit rejects: nolk-u8 names
  // the file and the line (-ru and -rf alike), nolk writes its message as
  // it always has; an expression on the command line has no line.
  expect_message({"-ru", bad_expr, "ab", school}, "\"/國/\" は不適切です",
                 "ファイル " + bad_expr + " の 1 行目: \"/國/\" は不適切です");
  const std::string bad_rf = write_temp_file("u8tbl/bad.tbl", "# ok\r\n/a/b/\r\n\r\n /c/d/\r\n");
  expect_message({"-rf", bad_rf, "ab", school}, "\" /c/d/\" は不適切です",
                 "ファイル " + bad_rf + " の 4 行目: \" /c/d/\" は不適切です");
  const std::string long_rf = write_temp_file("u8tbl/long.tbl", "/a/b/\n/" + std::string(256, 'a') + "\n");
  expect_message({"-rf", long_rf, "ab", school}, "1行が長すぎます", "ファイル " + long_rf + " の 2 行目: 1行が長すぎます");
  std::string many;
  for (int i = 0; i < 129; ++i) many += "/a//\n";
  const std::string many_rf = write_temp_file("u8tbl/many.tbl", many);
  expect_message({"-rr", "-rf", many_rf, "ab", school}, "任意文字同一視の指定が多すぎます",
                 "ファイル " + many_rf + " の 129 行目: 任意文字同一視の指定が多すぎます");
  expect_message({"-re", "/a/b", "ab", school}, "\"/a/b\" は不適切です");
  const std::string missing = temp_dir() + "/u8tbl/missing.tbl";
  expect_message({"-ru", missing, "ab", school}, "ファイル " + missing + " がオープンできません");
  // A table file that fails to be read is named as for -rf.
  const std::string table = write_temp_file("u8tbl/eio.tbl", "/x/a/\n/y/a/\n");
  RunResult r = run_shell(with_faults("NOLK_FAULT_READ_EIO_AT=6") + " exec \"$0\" \"$@\"",
                          {"-ru", table, "-rp"});
  EXPECT_EQ(r.err, message("ファイル " + table + " が読み込めません"));
  EXPECT_EQ(r.status, 1);
  expect_usage({"-ru"});
  expect_usage({"-rux", emoji, "ab", school});
}


// nolk-u8 starts from a Linux user's defaults, each with its off switch;
// nolk keeps the classic ones (and takes the switches too).
TEST(U8Defaults, LineFeedsEndLinesAndThePatternIsReadAsTheTextIs) {
  const std::string lf = write_temp_file("defaults/lf.txt", "ab\nx\nab\n");
  const std::string text = write_temp_file("defaults/text.txt", sjis("IMAPサーバ\r\nｌｉｎｕｘ\r\n"));
  struct DefaultCase {
    std::vector<std::string> args;
    std::string nolk;  // in UTF-8, CR LF
    std::string u8;
  };
  const DefaultCase cases[] = {
      {{"-c", "ab", lf}, "1\r\n", "2\n"},
      {{"--no-lf-ends", "-c", "ab", lf}, "1\r\n", "1\n"},
      {{"--no-lf-ends", "-L", "-c", "ab", lf}, "2\r\n", "2\n"},
      {{"-L", "--no-lf-ends", "-c", "ab", lf}, "1\r\n", "1\n"},
      {{"-n", "x", lf}, "1:ab\nx\nab\n\r\n", "2:x\n"},
      {{"IMAP サーバ", text}, "", "IMAPサーバ\n"},
      {{"--as-written", "IMAP サーバ", text}, "", ""},
      {{"--as-written", "-N", "IMAP サーバ", text}, "IMAPサーバ\r\n", "IMAPサーバ\n"},
      {{"-a11", "ＬＩＮＵＸ", text}, "", "ｌｉｎｕｘ\n"},
      {{"-a11", "LINUX", text}, "ｌｉｎｕｘ\r\n", "ｌｉｎｕｘ\n"},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> cp932;
    for (const std::string& a : c.args) cp932.push_back(sjis(a));
    RunResult nolk = run_binary(cp932);
    EXPECT_EQ(utf8(nolk.out), c.nolk);
    EXPECT_EQ(nolk.status, c.nolk.empty() ? 1 : 0);
    RunResult u8 = run_binary(c.args, {}, kU8);
    EXPECT_EQ(u8.out, c.u8);
    EXPECT_EQ(u8.status, c.u8.empty() ? 1 : 0);
    EXPECT_EQ(u8.err, "");
  }
  // A pattern that reads as nothing is an error by default in nolk-u8.
  RunResult blank = run_binary({" ", text}, {}, kU8);
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "NOLK: 検索文字列が空になります\n");
  for (const char* bad : {"--no-lf-ends=1", "--as-written=no", "--no-lf"}) expect_usage({bad, "ab", lf});
}

}  // namespace
}  // namespace nolk::testing
