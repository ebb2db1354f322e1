// Searches run by the real binary on fixture bytes: files, standard input of
// every kind, tags, and the limits of lines and offsets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

const std::string kSample = std::string(NOLK_SOURCE_DIR) + "/samples/memo.txt";

TEST(Search, TheBundledSample) {
  RunResult r = run_binary({"-t", sjis("検索"), kSample});
  EXPECT_EQ(r.out,
            kSample + " 2: " + sjis("このファイルは検索の練習用に書いたメモです。\r\n") +  //
                kSample + " 4: " +
                sjis("「検索」という語は、行をまたいで書かれていても見つかります。検\r\n") +
                kSample + " 14: " + sjis("│検索ツ　│文字列を検索す│\r\n"))
      << utf8(r.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Both kinds of space are deleted before the comparison; the line is
  // printed as stored.
  EXPECT_EQ(run_binary({sjis("全角の空白や半角の空白"), kSample}).out,
            sjis("全角の　空白や半角の 空白は、比較の前に取り除かれます。\r\n"));
  // The last line has no line end: it is searched to its last character and
  // printed with CR LF.
  EXPECT_EQ(run_binary({sjis("ません"), kSample}).out, sjis("最後の行には改行がありません\r\n"));
}

TEST(Search, FilesInTurnEachWithItsOwnName) {
  std::string a = write_temp_file("files/a.txt", sjis("一行目\r\n検\r\n索です\r\n"));
  std::string b = write_temp_file("files/b.txt", sjis("検索\r\nなし\r\n検 索\r\n"));
  RunResult r = run_binary({"-t", sjis("検索"), a, b});
  EXPECT_EQ(r.out, a + " 2: " + sjis("検\r\n") + b + " 1: " + sjis("検索\r\n") + b +
                       " 3: " + sjis("検 索\r\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(run_binary({sjis("検索"), a, b}).out, sjis("検\r\n検索\r\n検 索\r\n"));
}

TEST(Search, StandardInputAsAFileAPipeOrPositionedPastItsStart) {
  // The pipe is larger than a pipe buffer and is copied aside first.
  std::string text = "xxab\r\n" + std::string(200000, '.') + "\r\nab";
  std::string tail = "in 1: xxab\r\nin 3: ab\r\n";
  EXPECT_EQ(run_binary({"-t", "in", "ab"}, Stdin::file(text)).out, tail);
  EXPECT_EQ(run_binary({"-t", "in", "ab"}, Stdin::pipe(text)).out, tail);
  // Line 0 begins where standard input stood, not at the file's start.
  RunResult past = run_binary({"-t", "in", "ab"}, Stdin::file(text, 2));
  EXPECT_EQ(past.out, "in 1: ab\r\nin 3: ab\r\n");
  EXPECT_EQ(past.status, 0);
  RunResult none = run_binary({"zz"}, Stdin::pipe(text));
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 1);
  // Without -t no tag at all; -s lets the pattern begin with "-".
  EXPECT_EQ(run_binary({"-s", "-x"}, Stdin::pipe("a-x\r\n-\r\n")).out, "a-x\r\n");
}

TEST(Search, TagsOnTheConsoleTakeNoWord) {
  std::string def = write_temp_file("console/def", "abc def\r\n");
  RunResult r = run_binary({"-t", "abc", def}, Stdin::of(Stdin::kNull));
  EXPECT_EQ(r.out, def + " 1: abc def\r\n");
  // Redirected, -t takes the next word even when files follow.
  RunResult redirected = run_binary({"-t", "abc", "def", def}, Stdin::file(""));
  EXPECT_EQ(redirected.out, def + " 1: abc def\r\n");
}

TEST(Search, LineNumbersPast65535) {
  std::string text = "ab\r\n";
  for (int i = 2; i < 70000; ++i) text += (i == 65537 ? "xab\r\n" : "x\r\n");
  text += "ab";
  std::string f = write_temp_file("many-lines.txt", text);
  EXPECT_EQ(run_binary({"-t", "ab", f}).out,
            f + " 1: ab\r\n" + f + " 65537: xab\r\n" + f + " 70000: ab\r\n");
}

TEST(Search, OffsetsPastFourGigabytes) {
  // A sparse file read from standard input positioned past 4 GiB: misses
  // and reports seek to offsets that do not fit in 32 bits.
  std::string path = temp_dir() + "/sparse.bin";
  const off_t start = (off_t{4} << 30) + 1000;
  const std::string text = "zz\r\naab\r\nxa\r\nbab";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), start), static_cast<ssize_t>(text.size()));
  close(fd);
  RunResult r = run_binary({"-t", "in", "ab"}, Stdin::open(path, static_cast<long>(start)));
  unlink(path.c_str());
  EXPECT_EQ(r.out, "in 2: aab\r\nin 3: xa\r\nin 4: bab\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Search, HolesOfASparseFileNamedOrAsStandardInput) {
  // Holes read as NUL bytes, which deliver nothing: the lines around them
  // are found, the line that is a hole is not, and standard input's offset
  // stays where it was, for whoever reads it next.
  std::string path = temp_dir() + "/holes.bin";
  const off_t hole = off_t{8} << 20;
  const std::string head = "ab first\r\n", tail = "\r\nlast ab\r\nab";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), hole), static_cast<ssize_t>(tail.size()));
  close(fd);
  const std::string want = " 1: ab first\r\n", want_tail = " 3: last ab\r\n";
  EXPECT_EQ(run_binary({"-t", "ab", path}).out, path + want + path + want_tail + path + " 4: ab\r\n");
  RunResult in = run_shell("\"$0\" \"$@\"; head -c 8", {"-t", "in", "ab"}, NOLK_BINARY, Stdin::open(path));
  EXPECT_EQ(in.out, "in" + want + "in" + want_tail + "in 4: ab\r\nab first");
  unlink(path.c_str());
}

// A named file large enough to be read in place (mapped) gives what the
// same bytes give from a pipe, which is read: in both programs, on one
// thread and on several.
TEST(Search, ALargeFileGivesWhatAPipeGives) {
  std::string text;
  for (unsigned i = 0; text.size() <= static_cast<size_t>(FdSource::kMapFrom) + 70000; ++i) {
    text += std::to_string(i) + sjis(i % 3 ? "日本語の文" : "ｶﾀｶﾅと検");
    if (i % 211 == 7) text += sjis("索引と検索");
    text += i % 4 ? "\r\n" : "\n";
  }
  text += sjis("終わりの検索");
  const std::string path = write_temp_file("large.txt", text);
  const std::string copy = write_temp_file("large-copy.txt", text);
  for (const char* binary : {NOLK_BINARY, NOLK_U8_BINARY}) {
    const std::string word = binary == std::string(NOLK_U8_BINARY) ? "検索" : sjis("検索");
    for (std::vector<std::string> words :
         {std::vector<std::string>{}, {"-c"}, {"-L", "-n"}, {"--color=always", "-C1"}, {"-o", "--column"}}) {
      words.push_back(word);
      RunResult piped = run_binary(words, Stdin::pipe(text), binary);
      words.push_back(path);
      RunResult named = run_binary(words, Stdin{}, binary);
      EXPECT_TRUE(named.out == piped.out) << binary << " " << words[0];
      EXPECT_EQ(named.status, 0);
      EXPECT_EQ(piped.status, 0);
      words.push_back(copy);
      RunResult one = run_binary(words, Stdin{}, binary);
      words.insert(words.begin(), "-j2");
      EXPECT_TRUE(run_binary(words, Stdin{}, binary).out == one.out) << binary << " " << words[1];
      EXPECT_GE(one.out.size(), 2 * piped.out.size()) << "both files";
    }
  }
}

TEST(Search, LineEndsOfEveryKind) {
  // A lone CR ends a line without costing the next its first byte; a line
  // feed alone ends none.
  std::string lone = write_temp_file("lone-cr.txt", "ab\rcd\rxcd\ncd");
  EXPECT_EQ(run_binary({"-t", "cd", lone}).out, lone + " 2: cd\r\n" + lone + " 3: xcd\ncd\r\n");
  // A last line without a line end is followed by CR LF, so the next file's
  // line starts on a line of its own.
  std::string open_end = write_temp_file("open-end.txt", "x\r\nab");
  std::string next = write_temp_file("next.txt", "ab\r\n");
  EXPECT_EQ(run_binary({"ab", open_end, next}).out, "ab\r\nab\r\n");
}

}  // namespace
}  // namespace nolk::testing
