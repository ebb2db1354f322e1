// Where the semantics are the same (no spaces, no folds, no occurrence that
// runs across a line end), nolk-u8 writes what grep writes on the UTF-8
// copy of the text: -Hn, -c, -l, -v -c, -o, and the names of several files.
// nolk writes the same in code page 932 with CR LF where names are asked
// for or counted (its lines of several files are bare, as they always were).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

const std::string kU8 = NOLK_U8_BINARY;

// Lines with LF line ends and no spaces, as iconv leaves a converted file.
const char* const kText =
    "検索ツールの説明書\n"
    "文字列を検索します。検索の結果は行ごとに出ます。\n"
    "ファイルの名前：memo.txt\n"
    "\n"
    "ファイルを開いて、文字列を探す。\n"
    "abc検索abc検索abc\n"
    "最後の行にも検索\n";

TEST(GrepAgreement, TheSameLinesNamesAndCounts) {
  if (run_shell("command -v grep", {}).status != 0) GTEST_SKIP() << "grep is not on this machine";
  const std::string base = temp_dir() + "/agree";
  auto run = [&base](const std::string& words) {
    SCOPED_TRACE(words);
    RunResult grep = run_shell("cd \"$1\"/u8 && LC_ALL=C.UTF-8 grep " + words, {base});
    RunResult nolk = run_shell("cd \"$1\"/sj && exec \"$0\" " + words, {base}, kU8);
    EXPECT_EQ(nolk.out, grep.out);
    EXPECT_EQ(nolk.status, grep.status);
    EXPECT_EQ(nolk.err, "");
  };
  write_temp_file("agree/u8/a.txt", kText);
  write_temp_file("agree/u8/b.txt", "何もない\n");
  write_temp_file("agree/sj/a.txt", sjis(kText));
  write_temp_file("agree/sj/b.txt", sjis("何もない\n"));
  // nolk, on the code page 932 files with -L: its output back in UTF-8
  // with LF line ends.
  auto run_nolk = [&base](const std::string& words, const std::string& pattern) {
    SCOPED_TRACE("nolk -L " + words + " " + pattern);
    RunResult grep = run_shell("cd \"$1\"/u8 && LC_ALL=C.UTF-8 grep " + words + " \"$2\" a.txt b.txt", {base, pattern});
    RunResult nolk = run_shell("cd \"$1\"/sj && exec \"$0\" -L " + words + " \"$2\" a.txt b.txt", {base, sjis(pattern)});
    std::string out = utf8(nolk.out);
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
    EXPECT_EQ(out, grep.out);
    EXPECT_EQ(nolk.status, grep.status);
    EXPECT_EQ(nolk.err, "");
  };
  const std::vector<std::string> options = {"-Hn", "-c", "-l", "-v -c", "-c -v", "-q", "-m1 -c"};
  const std::vector<std::string> one_file = {"-o", "-n -o", "-v", "-vn", "-Hn", "-c"};
  // Several files: grep names each line unless --no-filename; nolk-u8 as
  // grep, nolk where -H asks or the form is a count or a list.
  const std::vector<std::string> named = {"-H -o", "-H -v", "-H -n -o", "-H -c", "--no-filename -c", "-l",
                                          "-l -v", "--null -l", "--null -Hn", "--null -c", "-H --null -v"};
  const std::vector<std::string> u8_named = {"", "-o", "-v", "-n", "-vn", "-o --null", "-A1", "-B1 -n", "--no-filename",
                                             "--no-filename -o", "--no-filename -v"};
  for (const char* pattern : {"検索", "ファイル", "abc", "文字列を", "ない", "見つからない"}) {
    for (const std::string& o : options) run(o + " '" + pattern + "' a.txt b.txt");
    for (const std::string& o : one_file) run(o + " '" + pattern + "' a.txt");
    for (const std::string& o : named) {
      run(o + " '" + pattern + "' a.txt b.txt");
      run_nolk(o, pattern);
    }
    for (const std::string& o : u8_named) run(o + " '" + pattern + "' a.txt b.txt");
  }
}


}  // namespace
}  // namespace nolk::testing
