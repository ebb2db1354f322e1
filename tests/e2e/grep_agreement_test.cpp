// Where the semantics are the same (no spaces, no folds, no occurrence that
// runs across a line end), nolk-u8 writes what grep writes on the UTF-8
// copy of the text: -Hn, -c, -l, -v -c, -o. (grep names the lines of
// several files without -H; nolk writes them bare, as it always has, so the
// line forms are compared on one file.)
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
  const std::vector<std::string> options = {"-Hn", "-c", "-l", "-v -c", "-c -v", "-q", "-m1 -c"};
  const std::vector<std::string> one_file = {"-o", "-n -o", "-v", "-vn", "-Hn", "-c"};
  for (const char* pattern : {"検索", "ファイル", "abc", "文字列を", "ない", "見つからない"}) {
    for (const std::string& o : options) run(o + " '" + pattern + "' a.txt b.txt");
    for (const std::string& o : one_file) run(o + " '" + pattern + "' a.txt");
  }
}


}  // namespace
}  // namespace nolk::testing
