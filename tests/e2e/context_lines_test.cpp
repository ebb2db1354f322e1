// Context lines follow the line ends the search counts: an equivalence that
// makes a carriage return, or takes one, moves them, and a line has the same
// number as context and as a matched line. Through both binaries, from a
// file and a pipe, and in-process with each engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e_support.h"

namespace nolk::testing {
namespace {

std::string lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

struct Case {
  std::vector<std::string> words;  // ASCII: the same for both binaries
  std::string text;                // the file, named "in" in tags
  std::string out;
};

TEST(ContextLines, FollowTheLineEndsTheSearchCounts) {
  const std::string make_cr = "/x/\r/";     // x ends a line
  const std::string take_crlf = "/\r\n/Z/";  // no line ends at all
  const std::string cx = "axbxc\r\nd\r\ne\r\n";
  const std::string one = "ab\r\nc\r\nxy\r\n";
  const Case cases[] = {
      // Line 2 is written up to its byte 0x0D, and the lines after it are
      // the ones the x and the CR LF end.
      {{"-A2", "-re", make_cr, "b"}, cx, "in 2: bxc\r\nin 3- c\r\nin 4- d\r\n"},
      {{"-re", make_cr, "e"}, cx, "in 5: e\r\n"},
      {{"-B3", "-re", make_cr, "e"}, cx, "in 2- bxc\r\nin 3- c\r\nin 4- d\r\nin 5: e\r\n"},
      {{"-C1", "-re", make_cr, "c"}, cx, "in 2- bxc\r\nin 3: c\r\nin 4- d\r\n"},
      {{"-A0", "-re", make_cr, "a"}, cx + "a\r\n", "in 1: axbxc\r\n--\r\nin 6: a\r\n"},
      {{"-A1", "--color=always", "-re", make_cr, "b"}, cx,
       "\33[35min\33[m \33[32m2\33[m\33[36m:\33[m \33[01;31mb\33[mxc\r\n"
       "\33[35min\33[m \33[32m3\33[m\33[36m-\33[m c\r\n"},
      // One line: nothing comes before or after it.
      {{"-A1", "-re", take_crlf, "xy"}, one, "in 1: ab\r\n"},
      {{"-B1", "-re", take_crlf, "xy"}, one, "in 1: ab\r\n"},
      // -v: the lines on which no occurrence begins, the same lines.
      {{"-v", "-re", make_cr, "b"}, cx, "in 1: axbxc\r\nin 3: c\r\nin 4: d\r\nin 5: e\r\n"},
      {{"-v", "-A1", "-re", make_cr, "c"}, cx, "in 1: axbxc\r\nin 2: bxc\r\nin 3- c\r\nin 4: d\r\nin 5: e\r\n"},
      {{"-v", "-re", take_crlf, "q"}, one, "in 1: ab\r\n"},
      // -v -c counts them from the line numbers, and the lines after the
      // last matched one by reading them.
      {{"-vc", "-re", make_cr, "b"}, cx, "in 4\r\n"},
      {{"-vc", "-re", make_cr, "e"}, cx, "in 4\r\n"},
      {{"-vc", "-re", take_crlf, "q"}, one, "in 1\r\n"},
      // Under -L a line feed alone is a line end like a carriage return.
      {{"-L", "-A1", "-re", make_cr, "b"}, "axbxc\nd\n", "in 2: bxc\r\nin 3- c\r\n"},
  };
  for (const Case& c : cases) {
    std::string where;
    for (const std::string& w : c.words) where += w + " ";
    std::vector<std::string> words{"-t", "in"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    for (const Stdin& in : {Stdin::file(c.text), Stdin::pipe(c.text)}) {
      RunResult r = run_binary(words, in);
      EXPECT_EQ(r.out, c.out) << where;
      EXPECT_EQ(r.err, "") << where;
      EXPECT_EQ(r.status, 0) << where;
      RunResult u8 = run_binary(words, in, NOLK_U8_BINARY);
      EXPECT_EQ(u8.out, lf(c.out)) << where;
      EXPECT_EQ(u8.status, 0) << where;
    }
    FakeHost host;
    host.stdin_bytes = c.text;
    for (const RunOptions& engine : {RunOptions{.reference_engine = true}, RunOptions{.fast_engine_only = true}}) {
      RunResult r = run_in_process(host, words, engine);
      EXPECT_EQ(r.out, c.out) << where << (engine.reference_engine ? "reference" : "fast");
      EXPECT_EQ(r.status, 0) << where;
    }
  }
}

// From a pipe, read as it arrives and let go behind the search, the lines
// before and after are found as in a file, past the buffers.
TEST(ContextLines, APipeGivesWhatTheFileGives) {
  std::string text;
  for (int i = 1; i <= 4000; ++i) {
    std::string line = "line " + std::to_string(i) + " " + std::string(300, 'y') + "q" + std::string(300, 'y');
    if (i == 2000 || i == 2001 || i == 3990) line += " ab";
    text += line + "\r\n";
  }
  for (const std::string& table : {std::string("/q/\r/"), std::string("/q\r/\r/")}) {
    for (std::vector<std::string> words :
         {std::vector<std::string>{"-B3", "-A2", "ab"}, {"-C1", "--color=always", "ab"}, {"-B5000", "ab"},
          {"-A0", "ab"}}) {
      words.insert(words.begin(), {"-t", "in", "-re", table});
      RunResult file = run_binary(words, Stdin::file(text));
      RunResult pipe = run_binary(words, Stdin::pipe(text));
      EXPECT_EQ(file.status, 0);
      EXPECT_EQ(pipe.out, file.out) << words[4];
      EXPECT_EQ(pipe.err, "");
      EXPECT_EQ(pipe.status, 0);
    }
  }
  // q ends a line too: the file's line 2000 holds lines 3999 and 4000, and
  // ab is on 4000; a line is written up to its byte 0x0D.
  RunResult r = run_binary({"-t", "in", "-re", "/q/\r/", "-B3", "-A2", "ab"}, Stdin::pipe(text));
  const std::string y(300, 'y');
  EXPECT_EQ(r.out.substr(0, r.out.find("in 4001")),
            "in 3997- line 1999 " + y + "q" + y + "\r\nin 3998- " + y + "\r\nin 3999- line 2000 " + y + "q" + y +
                " ab\r\nin 4000: " + y + " ab\r\n");
}

}  // namespace
}  // namespace nolk::testing
