// -rd: each character with two codes is one character; every code of the
// 396 such characters finds the lines of all its codes, in both engines,
// and without -rd only its own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "input/cp932_unicode.h"
#include "input/twin_codes.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::FakeHost;
using testing::RunResult;
using testing::run_in_process;

std::string bytes_of(SjisCode code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

TEST(TwinSet, EachCodeFindsEveryCodeOfItsCharacter) {
  std::map<SjisCode, std::vector<SjisCode>> groups;  // by one code
  for (const TwinCode& t : TWIN_CODES) groups[t.one].push_back(t.code);
  std::string text;
  for (auto& [one, codes] : groups) {
    codes.push_back(one);
    for (SjisCode c : codes) {
      text.push_back('x');
      text.append(bytes_of(c)).append("y\r\n");
    }
  }
  FakeHost host;
  host.files["twins.txt"] = text;
  for (const RunOptions& options : {RunOptions{.reference_engine = true}, RunOptions{.fast_engine_only = true}}) {
    for (const auto& [one, codes] : groups) {
      for (SjisCode c : codes) {
        std::string pattern = bytes_of(c);
        pattern.push_back('y');
        RunResult r = run_in_process(host, {"-rd", "-c", pattern, "twins.txt"}, options);
        EXPECT_EQ(r.out, std::to_string(codes.size()) + "\r\n") << std::hex << c;
        // The pattern read as the text is, too.
        RunResult read = run_in_process(host, {"-rd", "-N", "-c", pattern, "twins.txt"}, options);
        EXPECT_EQ(read.out, r.out) << std::hex << c;
      }
    }
  }
  // Without -rd each code finds its own line.
  RunResult apart = run_in_process(host, {"-c", bytes_of(0xEEE0), "twins.txt"});
  EXPECT_EQ(apart.out, "1\r\n");
}

// The set takes none of the table's entries; a table entry of either code
// acts for both; -rr leaves the set and -rp does not show it.
TEST(TwinSet, BesideTheTable) {
  FakeHost host;
  host.files["t.txt"] = "\xEE\xE0\x8B\xB4\r\n\xFB\xFC\x8B\xB4\r\n\x8D\x82\x8B\xB4\r\n";  // 髙橋 twice, 高橋
  RunResult full = run_in_process(host, {"-rk", "-rk", "-rd", "-c", "\xFB\xFC", "t.txt"});
  EXPECT_EQ(full.out, "2\r\n");
  EXPECT_EQ(full.status, 0);
  RunResult entry = run_in_process(host, {"-rd", "-re", "/\xEE\xE0/\x8D\x82/", "-c", "\x8D\x82\x8B\xB4", "t.txt"});
  EXPECT_EQ(entry.out, "3\r\n");
  RunResult reset = run_in_process(host, {"-rd", "-rr", "-c", "\xEE\xE0", "t.txt"});
  EXPECT_EQ(reset.out, "2\r\n");
  RunResult off = run_in_process(host, {"-rd", "--no-rd", "-c", "\xEE\xE0", "t.txt"});
  EXPECT_EQ(off.out, "1\r\n");
  RunResult listed = run_in_process(host, {"-rr", "-rd", "-rp"});
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.status, 0);
}

}  // namespace
}  // namespace nolk
