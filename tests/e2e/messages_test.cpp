// The usage text, every message and the exit statuses, byte for byte, from
// the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

namespace fs = std::filesystem;

// The full usage text with the default table path of line 14.
std::string usage(const std::string& table_path) {
  // The two lists stay raw bytes, joined between the pieces that go through sjis(). The -rc2 list
  // has one pair more than the -rc list, \x81\x5B.
  const std::string rc_sources = "\x2D\xB0\x81\x5C\x81\x5D\x81\x60\x81\x7C";
  const std::string rc2_sources = "\x2D\xB0\x81\x5B\x81\x5C\x81\x5D\x81\x60\x81\x7C";
  // The literals carry bare \n, and the whole concatenation, table path included, goes through
  // crlf() once at the end.
  return crlf(sjis("文字列検索ツール NOLK (Nolkaro) Version 1.21a\n"
                   "全オプションの説明は --help (英語) と man nolk を参照してください\n"
                   "使用方法: NOLK [<オプション> …] <検索文字列> [<ファイル名> …]\n"
                   " <オプション>\n"
                   " -F<l>\t\t\tファジイ検索   | <l>:最大行数(<l>=0は∞)\n"
                   " -K<l> <k> [\"<c>…\"]\t罫線折返し検索 | <k>:罫線文字(0:無 h:半角縦棒\n"
                   "\t\t\t\t       |  z:全角縦棒 j:JIS縦罫線 c:<c>…)\n"
                   " -a<z><c>\t英数記号の同一視\n"
                   "\t\t((<z>:全角→半角 <c>:{A…Z}＝{a…z})= 0:NO(デフォルト) 1:YES)\n"
                   " -k<h><k>\t仮名文字の同一視\n"
                   "\t\t((<h>:ｶﾅ→カナ <k>:かな→カナ)= 0:NO(デフォルト) 1:YES)\n"
                   " -re \"/<s>/[<d>]/…/\"\t任意文字の同一視(<s>→<d>)\n"
                   " -rf <f>\t任意文字同一視ファイル<f>を読み込む\n"
                   " -rt\t\t-rf ") +
              table_path +
              sjis(" と同じ\n"
                   " -rk\t\t{ｧ…ｮｳﾞ…ﾎﾟぁ…ゎァ…ヮ}→{ア…ヨヴ…ポア…ワア…ワ}\n"
                   " -rc\t\t{") +
              rc_sources + sjis("}→{ー}\n -rc2\t\t{") + rc2_sources +
              sjis("}→{}\n"
                   " -rr\t\t任意文字同一視の指定を解除\n"
                   " -rp\t\t任意文字同一視の一覧を表示\n"
                   " -t [<f>]\tタグ情報(ファイル名(=<f>:標準入力使用時),行番号)を付加\n"
                   " -h\t\tヘルプメッセージを表示\n"
                   " -s\t\t次のパラメータは<検索文字列>\n"));
}

// A copy of the binary at `path`, so that it derives its table path from there.
std::string copy_binary(const std::string& path) {
  // copy_file creates no folders, so the parent has to exist first; overwrite_existing lets a copy
  // left at the same path be replaced.
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(nolk_binary(), path, fs::copy_options::overwrite_existing);
  // Callers both run this path and build the expected table path from it, so it comes back in the
  // form own_path() gives rather than as it was passed in.
  return own_path(path);
}

// The words after -h are not judged: -x alone would be a usage error, yet the status stays 0. The
// text goes to standard error even when it was asked for.
TEST(Usage, HelpWritesTheFullTextWithTheTablePathBesideTheBinary) {
  RunResult r = run_binary({"-h", "ignored", "-x"});
  EXPECT_EQ(r.err, usage(own_path() + ".TBL"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

// Standard input is a readable file here, so the message for an unsuitable standard input cannot
// take the place of the usage text. In {"-t", "abc"} the word after -t is taken as the tag name,
// which leaves no search string.
TEST(Usage, UsageErrorsWriteTheTextAndExitWithOne) {
  const std::string expected = usage(own_path() + ".TBL");
  const std::vector<std::vector<std::string>> cases = {{},      {"-x", "p", "f"}, {"-a2", "p", "f"},
                                                       {"-K1"}, {"-s"},           {"-t", "abc"}};
  for (const auto& args : cases) {
    RunResult r = run_binary(args, Stdin::file("ab\r\n"));
    EXPECT_EQ(without_line_2(r.err), without_line_2(expected)) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Usage, AThreeCharacterExtensionBecomesTbl) {
  std::string exe = copy_binary(temp_dir() + "/bin/NOLK.EXE");
  // The last three characters are replaced and the dot stays: NOLK.EXE gives NOLK.TBL. The other
  // usage tests, run without such an extension, expect .TBL to be appended instead.
  std::string table = exe.substr(0, exe.size() - 3) + "TBL";
  RunResult r = run_binary({"-h"}, Stdin{}, exe);
  EXPECT_EQ(r.err, usage(table));
  // -rt reads the same file.
  write_temp_file("bin/NOLK.TBL", "/x/a/\r\n");
  std::string text = write_temp_file("rt.txt", "xb\r\n");
  // The table makes x count as a, so the pattern ab finds "xb", and the line is printed with its
  // own bytes. Without the table nothing would match and the output would be empty.
  EXPECT_EQ(run_binary({"-rt", "ab", text}, Stdin{}, exe).out, "xb\r\n");
}

// A closed descriptor 0 is answered like /dev/null. The arguments have the same shape as the
// {"-t", "abc"} usage error, but with such an input this message comes instead of the usage text.
TEST(Messages, StandardInputThatIsACharacterDevice) {
  for (Stdin::Kind kind : {Stdin::kNull, Stdin::kClosed}) {
    RunResult r = run_binary({"-t", "ab"}, Stdin::of(kind));
    EXPECT_EQ(r.err, message("標準入力が不適当です"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Messages, FilesThatCannotBeOpenedAreNamedAndTheRunGoesOn) {
  std::string a = write_temp_file("open/a.txt", "ab\r\n");
  std::string b = write_temp_file("open/b.txt", "xab\r\n");
  std::string dir = temp_dir() + "/open";
  // Options end at the search string, so the last word, -t, is taken as a file name. The good file
  // b stands after two bad ones to show that the search carries on past them.
  RunResult r = run_binary({"ab", a, "open/missing", dir, b, "-t"});
  EXPECT_EQ(r.out, "ab\r\nxab\r\n");
  // The messages follow the order of the arguments and repeat each name as given, the relative one
  // included.
  EXPECT_EQ(r.err, message("ファイル open/missing がオープンできません") +
                       message("ファイル " + dir + " がオープンできません") +
                       message("ファイル -t がオープンできません"));
  EXPECT_EQ(r.status, 2);
}

TEST(Messages, TooManyEquivalences) {
  // The two-byte list holds the full-width space; 127 more fit.
  std::vector<std::string> args;
  // Each i gives a different two-letter source, from "Aa" for 0 to "Ex" for 127 (127 = 4 * 26 +
  // 23), so no expression repeats an earlier one.
  for (int i = 0; i < 128; ++i) {
    args.push_back("-re");
    args.push_back(std::string("/") + static_cast<char>('A' + i / 26) +
                   static_cast<char>('a' + i % 26) + "/x/");
  }
  args.push_back("p");
  RunResult r = run_binary(args, Stdin::file("p\r\n"));
  EXPECT_EQ(r.err, message("任意文字同一視の指定が多すぎます"));
  EXPECT_EQ(r.status, 1);
  // Removes the last -re and its expression but keeps the final "p", leaving 127 expressions. That
  // is the largest number that fits, and the search then finds its line.
  args.erase(args.end() - 3, args.end() - 1);
  EXPECT_EQ(run_binary(args, Stdin::file("p\r\n")).status, 0);
}

TEST(Messages, TableFileLineTooLong) {
  std::string table = write_temp_file("long.tbl", "/a/" + std::string(300, 'b') + "/\r\n");
  RunResult r = run_binary({"-rf", table, "p"}, Stdin::file("p\r\n"));
  EXPECT_EQ(r.err, message("1行が長すぎます"));
  // Failures found before the search starts, such as this one, exit with 1, the same status as a
  // search without a match; failures to open, read or write exit with 2.
  EXPECT_EQ(r.status, 1);
}

TEST(Messages, ProgramPathTooLongComesBeforeEveryOption) {
  std::string dir = temp_dir() + "/" + std::string(200, 'd');
  // The length is split over two names of 200 and 60 characters because a single file name is
  // commonly limited to 255 bytes; together they pass 256 even before the temporary folder is
  // added.
  std::string exe = copy_binary(dir + "/" + std::string(60, 'n'));
  ASSERT_GT(exe.size(), 256u);
  // With a shorter path -h would print the usage text and exit with 0, so the message here shows
  // that the path is checked first.
  RunResult r = run_binary({"-h"}, Stdin{}, exe);
  EXPECT_EQ(r.err, message("パス名が長すぎます"));
  EXPECT_EQ(r.status, 1);
}

TEST(Messages, BadExpressionIsQuoted) {
  RunResult r = run_binary({"-re", "/a", "p"}, Stdin::file("p\r\n"));
  EXPECT_EQ(r.err, message("\"/a\" は不適切です"));
  EXPECT_EQ(r.status, 1);
}

TEST(Messages, ReadFailures) {
  // Standard input redirected from a directory opens but cannot be read;
  // the system's reason follows the name.
  RunResult in = run_binary({"ab"}, Stdin::open(temp_dir()));
  // Without -t the message calls the input 標準入力; with -t and a name, as in the next run, it uses
  // that name.
  EXPECT_EQ(in.err, message("ファイル 標準入力 が読み込めません (Is a directory)"));
  EXPECT_EQ(in.status, 2);
  RunResult named = run_binary({"-t", "name", "ab"}, Stdin::open(temp_dir()));
  EXPECT_EQ(named.err, message("ファイル name が読み込めません (Is a directory)"));
  // A named file that opens but fails to read; the next file is searched.
  std::string good = write_temp_file("read-good.txt", "ab\r\n");
  // /proc/self/mem can be opened, but a read at offset 0 touches an unmapped address and gives
  // EIO. The line found in the next file does not lower the status from 2.
  RunResult file = run_binary({"ab", "/proc/self/mem", good});
  EXPECT_EQ(file.err, message("ファイル /proc/self/mem が読み込めません (Input/output error)"));
  EXPECT_EQ(file.out, "ab\r\n");
  EXPECT_EQ(file.status, 2);
}

TEST(Messages, WriteFailureOnStandardOutput) {
  std::string f = write_temp_file("full.txt", "ab\r\n");
  // Writing to /dev/full fails with ENOSPC, and >&- leaves descriptor 1 closed; both must give the
  // same message. exec puts the binary in the shell's place, so the status is its own.
  for (const char* script : {"exec \"$0\" \"$@\" >/dev/full", "exec \"$0\" \"$@\" >&-"}) {
    RunResult r = run_shell(script, {"ab", f});
    EXPECT_EQ(r.err, message("標準出力に書き込めません")) << script;
    EXPECT_EQ(r.status, 2) << script;
  }
}

TEST(Messages, AClosedPipeEndsTheRunQuietly) {
  std::string lines;
  // 800000 bytes are far more than a pipe holds by default, so the binary is still writing when
  // head leaves after its 4 bytes, which are exactly the first line.
  for (int i = 0; i < 200000; ++i) lines += "ab\r\n";
  std::string f = write_temp_file("pipe.txt", lines);
  // SIGPIPE at its default ends the process by the signal; ignored, the
  // failed write ends it with status 0. Neither says a word.
  const std::pair<const char*, const char*> cases[] = {
      {"\"$0\" \"$@\" | head -c 4; echo \" ${PIPESTATUS[0]}\"", "ab\r\n 141\n"},
      {"trap '' PIPE; \"$0\" \"$@\" | head -c 4; echo \" ${PIPESTATUS[0]}\"", "ab\r\n 0\n"},
  };
  // The status is read from PIPESTATUS[0] because the pipeline itself reports that of head. 141 is
  // 128 + 13, SIGPIPE; the empty trap makes the binary inherit the signal as ignored.
  for (auto [script, out] : cases) {
    RunResult r = run_shell(script, {"ab", f});
    EXPECT_EQ(r.err, "") << script;
    EXPECT_EQ(r.out, out) << script;
  }
}

TEST(ExitStatus, ZeroWhenALineWasWrittenOneWhenNone) {
  std::string f = write_temp_file("status.txt", "ab\r\n");
  EXPECT_EQ(run_binary({"ab", f}).status, 0);
  // No match is told by the status alone, 1, which the failures before a search also use.
  EXPECT_EQ(run_binary({"zz", f}).status, 1);
  // A failed input takes precedence over a written line.
  EXPECT_EQ(run_binary({"ab", f, "status-missing"}).status, 2);
}


// Line 2 after a usage error, through each binary (the table of bad words
// is tests/driver/bad_words_test.cpp): the word as it was given.
TEST(Usage, Line2SaysWhatWasWrongInEachBinary) {
  RunResult nolk = run_binary({"-L" + sjis("あ"), "p", "f"});
  EXPECT_EQ(nolk.status, 1);
  // The line end in front of the text ties the match to the start of a line, and the word must
  // come back in the Shift_JIS bytes it was given in.
  EXPECT_NE(nolk.err.find("\r\nunknown option letter in \"-L" + sjis("あ") + "\" (every option: --help)\r\n"),
            std::string::npos);
  // The UTF-8 binary gets the word as it stands in this source and ends its lines with a bare \n.
  RunResult u8 = run_binary({"-Lあ", "p", "f"}, Stdin{}, NOLK_U8_BINARY);
  EXPECT_EQ(u8.status, 1);
  EXPECT_NE(u8.err.find("\nunknown option letter in \"-Lあ\" (every option: --help)\n"), std::string::npos);
}

}  // namespace
}  // namespace nolk::testing
