/*
 * Checks the option scan, the path of the default table, and how a run ends when reading, writing
 * or memory fails. Scan sets up an OptionScan over a FakeHost, calls scan_options once in its
 * constructor and keeps either the error code or the settings, which the OptionScan tests then
 * read through its small accessors. The path tests call derive_table_path directly. The Run tests
 * give the driver a source or sink that fails at a fixed point and check output, message and exit
 * status together.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "input/fold.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::FakeHost;
using testing::run_in_process;
using testing::sjis;

// One option scan, as the driver prepares it: defaults entered, standard
// input redirected or not.
struct Scan {
  // Owns the words for as long as the Scan lives, since the scan is handed pointers into these
  // strings.
  std::vector<std::string> args;
  FakeHost host;
  OptionScan scan;
  std::optional<ErrorCode> error;
  bool went_on = false;  // false after -h or an error

  Scan(std::vector<std::string> words, bool redirected = true) : args(std::move(words)) {
    // The two tables map different letters, q here and w in the default table, so a test can tell
    // which of them an option loaded.
    host.files["table.tbl"] = "/q/Q/\r\n";
    host.files["/usr/bin/nolk.TBL"] = "/w/W/\r\n";
    scan.default_table_path = "/usr/bin/nolk.TBL";
    scan.output.stdin_redirected = redirected;
    // Entered before the scan, as -rr has to be seen emptying a table that was not empty.
    equiv_add_default_deletions(scan.table);
    std::vector<const char*> words_{"nolk"};
    // The pointers must come from args: words was moved from and is gone after the constructor.
    for (const std::string& a : args) words_.push_back(a.c_str());
    try {
      // If this throws, the assignment never happens and went_on stays false beside the error
      // code.
      went_on = scan_options(static_cast<int>(words_.size()), words_.data(), host, scan);
    } catch (const FatalError& e) {
      error = e.code;
    }
  }
  const SearchSettings& s() const { return scan.settings; }
  const OutputSettings& o() const { return scan.output; }
  // The first word after the options, or nullptr when none is left.
  const char* operand() const {
    // first_operand counts the program name as word 0, but args does not hold it. For {"-s", "p"}
    // it is 2, which is args[1], "p"; after {"-s"} alone it is 2 with one word, so there is no
    // operand.
    size_t i = static_cast<size_t>(scan.first_operand);  // 0 is the program
    return i >= 1 && i <= args.size() ? args[i - 1].c_str() : nullptr;
  }
  std::string rules() const { return s().rule_chars; }
  // Looks the byte up in the table as the scan left it. The result is wide enough for a two-byte
  // code such as 0x815B.
  int32_t single(unsigned byte) const { return EquivLookup(scan.table).single(byte); }
};

TEST(OptionScan, EveryOptionLetterIsRecognised) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Scan&)> effect;
  };
  // Each row ends in "p", so that besides the effect the test can see how many words the option
  // took: one too many or too few and the operand is not "p".
  const Case cases[] = {
      {{"-s", "p"}, [](const Scan& s) { return s.scan.first_operand == 2; }},
      {{"-t", "name", "p"},
       [](const Scan& s) {
         return s.o().tags && std::string(s.o().tag_name) == "name";
       }},
      {{"-a11", "p"},
       [](const Scan& s) { return s.s().fold_flags == (FOLD_FULLWIDTH | FOLD_CASE); }},
      {{"-k11", "p"},
       [](const Scan& s) { return s.s().fold_flags == (FOLD_HALFKANA | FOLD_HIRAGANA); }},
      {{"-F3", "p"},
       [](const Scan& s) { return s.s().mode == MODE_FUZZY && s.s().line_limit == 3; }},
      {{"-K2", "h", "p"},
       [](const Scan& s) {
         return s.s().mode == MODE_RULED && s.s().line_limit == 2 && s.rules() == "|";
       }},
      {{"-re", "/a/b/", "p"}, [](const Scan& s) { return s.single('a') == 'b'; }},
      {{"-rf", "table.tbl", "p"}, [](const Scan& s) { return s.single('q') == 'Q'; }},
      {{"-rt", "p"}, [](const Scan& s) { return s.single('w') == 'W'; }},
      {{"-rk", "p"}, [](const Scan& s) { return s.scan.table.double_count > 1; }},
      {{"-rc", "p"}, [](const Scan& s) { return s.single('-') == 0x815B; }},
      {{"-rc2", "p"}, [](const Scan& s) { return s.single('-') == 0; }},
      {{"-rr", "p"},
       [](const Scan& s) {
         return s.scan.table.single_count == 0 && s.scan.table.double_count == 0;
       }},
      {{"-rp", "p"}, [](const Scan& s) { return s.o().list_equivs; }},
  };
  for (const Case& c : cases) {
    Scan s(c.args);
    ASSERT_FALSE(s.error) << c.args[0];
    EXPECT_TRUE(s.went_on) << c.args[0];
    EXPECT_TRUE(c.effect(s)) << c.args[0];
    EXPECT_STREQ(s.operand(), "p") << c.args[0] << " took the wrong number of words";
  }
  // -h stops the scan at once: the x after it is ignored, and "-bogus", an error if it were read,
  // is not reached.
  Scan help({"-hx", "-bogus"});
  EXPECT_FALSE(help.error);
  EXPECT_FALSE(help.went_on);
  EXPECT_NE(help.host.err_sink.bytes.find(sjis("使用方法")), std::string::npos);
}

TEST(OptionScan, TheScanEndsAtTheFirstWordThatIsNoOption) {
  // Had the scan gone on past "p", -t would have set tags and -x would have been an error.
  Scan plain({"p", "-t", "-x"});
  EXPECT_STREQ(plain.operand(), "p");
  EXPECT_FALSE(plain.o().tags);
  // An empty word is an operand like any other, not the end of the words.
  EXPECT_STREQ(Scan({"", "-x"}).operand(), "");
  // -s ends the options, so even a word that starts with a dash is left as the operand.
  EXPECT_STREQ(Scan({"-s", "-x"}).operand(), "-x");
  EXPECT_STREQ(Scan({"-sx", "-t"}).operand(), "-t");  // only the second character counts
  EXPECT_EQ(Scan({"-s"}).operand(), nullptr);
  EXPECT_EQ(Scan({}).operand(), nullptr);
}

TEST(OptionScan, TagWordIsTakenOnlyWhenStandardInputIsRedirected) {
  Scan redirected({"-t", "abc", "def", "file"});
  EXPECT_STREQ(redirected.o().tag_name, "abc");
  EXPECT_STREQ(redirected.operand(), "def");

  // At a console -t still turns the tags on, but "abc" is left over as the pattern.
  Scan console({"-t", "abc", "def", "file"}, false);
  EXPECT_TRUE(console.o().tags);
  EXPECT_EQ(console.o().tag_name, nullptr);
  EXPECT_STREQ(console.operand(), "abc");

  // The word after -t is taken as it is, even when it looks like an option.
  Scan any_word({"-t", "-x", "p"});
  EXPECT_STREQ(any_word.o().tag_name, "-x");
  EXPECT_FALSE(Scan({"-t"}, false).error);
}

TEST(OptionScan, FoldDigitsOnlyAddBits) {
  // A digit 1 sets its bit and a 0 leaves it alone, so "-a11" followed by "-a00" keeps both bits.
  // What follows the two digits is ignored, as in "-a10x".
  const std::pair<std::vector<std::string>, uint16_t> cases[] = {
      {{"-a10"}, FOLD_FULLWIDTH},
      {{"-a01"}, FOLD_CASE},
      {{"-k10"}, FOLD_HALFKANA},
      {{"-k01"}, FOLD_HIRAGANA},
      {{"-a00", "-k00"}, 0},
      {{"-a10x"}, FOLD_FULLWIDTH},
      {{"-a11", "-a00"}, FOLD_FULLWIDTH | FOLD_CASE},
      {{"-a01", "-k10"}, FOLD_CASE | FOLD_HALFKANA},
  };
  for (const auto& [args, flags] : cases) {
    std::vector<std::string> words = args;
    words.push_back("p");
    Scan s(words);
    ASSERT_FALSE(s.error) << args[0];
    EXPECT_EQ(s.s().fold_flags, flags) << args[0];
  }
}

TEST(OptionScan, RuledLineLettersOverwriteTheBufferInPlace) {
  // A later letter writes over the start of what is there and leaves the rest: j puts in four
  // bytes, then z replaces the first two and \x84\xAB remains. After 0 the text is empty, and h
  // does not bring its "|" back. For a word such as "zebra" the first letter decides.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-K0", "h"}, "|"},
      {{"-K0", "z"}, "\x81\x62"},
      {{"-K3", "zebra"}, "\x81\x62"},
      {{"-K0", "j"}, "\x84\xA0\x84\xAB"},
      {{"-K0", "0"}, ""},
      {{"-K0", "j", "-K0", "z"}, "\x81\x62\x84\xAB"},
      {{"-K0", "0", "-K0", "h"}, ""},
      {{"-K0", "c", "\x84\xA0|"}, "\x84\xA0|"},
      {{"-K0", "c", "xy", "-K0", "j"}, "\x84\xA0\x84\xAB"},
  };
  for (const auto& [args, rules] : cases) {
    std::vector<std::string> words = args;
    words.push_back("p");
    Scan s(words);
    ASSERT_FALSE(s.error) << ::testing::PrintToString(args);
    EXPECT_EQ(s.rules(), rules) << ::testing::PrintToString(args);
    EXPECT_STREQ(s.operand(), "p");
  }
  EXPECT_EQ(Scan({"-K3", "zebra", "p"}).s().line_limit, 3);
}

// The settings own their ruled-line characters: a copy made after -K j
// searches with them once the scan it came from is gone.
TEST(OptionScan, ACopyOfTheSettingsKeepsItsRuledLineCharacters) {
  std::optional<SearchSettings> copy;
  {
    // The inner block destroys the scan before the copy is used, so a copy that still pointed into
    // it would show here.
    Scan scan({"-K0", "j", "p"});
    ASSERT_FALSE(scan.error);
    copy = scan.s();
  }
  EXPECT_EQ(copy->rule_chars, "\x84\xA0\x84\xAB");
  EquivTable table;
  equiv_add_default_deletions(table);
  EquivLookup equiv(table);
  // Neither line contains "ab". It is found by reading down the first column, a then b, which
  // needs both characters of -K j to count as ruled lines, since each line uses a different one.
  // The match is printed as the line it starts on.
  const std::string text = "a\x84\xA0x\r\nb\x84\xABy\r\n";
  SearchJob job{*copy, equiv, "ab"};
  MemorySource source(text);
  InputStream in(source);
  StringSink sink;
  OutputStream out(sink);
  EXPECT_EQ(testing::print_search(search_stream, job, in, out, "", false), 1u);
  // The sink is complete only after the flush, as the stream may still hold bytes.
  out.flush();
  EXPECT_EQ(sink.bytes, "a\x84\xA0x\r\n");
}

TEST(OptionScan, ATableFileThatDoesNotOpenEndsTheScan) {
  // Both options load their table during the scan, so a missing file shows up here and not when
  // the search starts.
  for (const char* option : {"-rf", "-ru"}) {
    EXPECT_EQ(Scan({option, "missing.tbl", "p"}).error, ERR_OPEN_FAILED) << option;
  }
}

TEST(OptionScan, TheLastOfFuzzyAndRuledWins) {
  Scan ruled({"-F5", "-K2", "h", "p"});
  EXPECT_EQ(ruled.s().mode, MODE_RULED);
  EXPECT_EQ(ruled.s().line_limit, 2);
  // -F without a number sets the limit to 0; the 2 left by -K2 must not survive the change of
  // mode.
  Scan fuzzy({"-K2", "h", "-F", "p"});
  EXPECT_EQ(fuzzy.s().mode, MODE_FUZZY);
  EXPECT_EQ(fuzzy.s().line_limit, 0);
}

// -L, -N and -ru: each sets what it names, and nothing may follow its
// letters.
TEST(OptionScan, LineFeedsPatternReadingAndUtf8Tables) {
  Scan lf({"-L", "p"});
  EXPECT_TRUE(lf.s().lf_line_ends);
  EXPECT_FALSE(lf.s().read_pattern);
  EXPECT_STREQ(lf.operand(), "p");
  Scan read({"-N", "p"});
  EXPECT_TRUE(read.s().read_pattern);
  EXPECT_FALSE(read.s().lf_line_ends);
  Scan plain({"p"});
  EXPECT_FALSE(plain.s().lf_line_ends || plain.s().read_pattern);

  Scan loaded({"-ru", "table.tbl", "p"});  // ASCII is UTF-8 too
  EXPECT_EQ(loaded.single('q'), 'Q');
  EXPECT_STREQ(loaded.operand(), "p");
}

TEST(DefaultTablePath, BesideTheProgramWithTheExtensionTbl) {
  // The extension is replaced for .EXE in capitals or small letters; any other ending, as in
  // nolk.x, is kept and .TBL added. Names shorter than an extension ("ab", "a") and the empty path
  // are here because there is no room in them for the four characters to compare.
  const std::pair<std::string, std::string> cases[] = {
      {"", "NOLK.TBL"},
      {"A:\\BIN\\NOLK.EXE", "A:\\BIN\\NOLK.TBL"},
      {"/usr/local/bin/nolk", "/usr/local/bin/nolk.TBL"},
      {"nolk.exe", "nolk.TBL"},
      {"/opt/tools.d/nolk", "/opt/tools.d/nolk.TBL"},  // a dot in a directory is no extension
      {"/bin/nolk.x", "/bin/nolk.x.TBL"},
      {"ab", "ab.TBL"},
      {"a", "a.TBL"},
  };
  for (const auto& [program, table] : cases)
    EXPECT_EQ(derive_table_path(program), table) << program;
}

TEST(DefaultTablePath, AtMost256Characters) {
  // 1 + 251 + 5 = 257 characters, one over the limit.
  std::string path = "/" + std::string(251, 'd') + "/nolk";  // 257
  ASSERT_EQ(path.size(), 257u);
  try {
    derive_table_path(path);
    ADD_FAILURE() << "257 characters accepted";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_PATH_TOO_LONG);
  }
  // Without one d the path has 256 characters and is accepted, although the result has 260: the
  // limit is on the program's path, not on the table's.
  path.erase(1, 1);
  EXPECT_EQ(derive_table_path(path), path + ".TBL");
  std::string exe = std::string(252, 'x') + ".EXE";
  EXPECT_EQ(derive_table_path(exe), std::string(252, 'x') + ".TBL");
}

// A file that fails to read after its first bytes.
class FailingHost : public FakeHost {
 public:
  std::unique_ptr<ByteSource> open_file(const std::string& path) override {
    if (path != "bad") return FakeHost::open_file(path);
    struct Broken : MemorySource {
      Broken() : MemorySource("ab\r\nab\r\n") {}
      long read_at(int64_t offset, uint8_t* buf, size_t n) override {
        // The first four bytes, "ab\r\n", can be read and anything from offset 4 on fails. Cutting
        // the length to 4 - offset keeps a large read from running past that point: 64 bytes asked
        // for at 0 yield 4.
        return offset >= 4 ? -1
                           : MemorySource::read_at(
                                 offset, buf, std::min<size_t>(n, 4 - static_cast<size_t>(offset)));
      }
    };
    return std::make_unique<Broken>();
  }
};

TEST(Run, AReadErrorEndsThatInputAndTheRunGoesOn) {
  FailingHost host;
  host.files["good"] = "ab\r\n";
  // Standard input is not redirected here, so -t takes no word and "ab" is the pattern.
  auto r = run_in_process(host, {"-t", "ab", "bad", "good"});
  // The line found before the failure is kept, and the next file is still searched.
  EXPECT_EQ(r.out, "bad 1: ab\r\ngood 1: ab\r\n");
  EXPECT_EQ(r.err, "NOLK: " + sjis("ファイル bad が読み込めません") + "\r\n");
  // Matches in both files do not hide the failure.
  EXPECT_EQ(r.status, 2);
}

TEST(Run, AFailedWriteIsReportedAndExitsWithTwo) {
  struct FullSink : ByteSink {
    void write(const uint8_t*, size_t) override { throw WriteError{}; }
  };
  struct FullHost : FakeHost {
    // Must be declared before full_out, which is built on it; members are constructed in the order
    // of declaration.
    FullSink full;
    OutputStream full_out{full};
    OutputStream& out() override { return full_out; }
  } host;
  host.files["f"] = "ab\r\n";
  auto r = run_in_process(host, {"ab", "f"});
  EXPECT_EQ(r.err, "NOLK: " + sjis("標準出力に書き込めません") + "\r\n");
  EXPECT_EQ(r.status, 2);
}

// An allocation fails while the second line is being written: the first
// line goes out, what was written of the second does not.
TEST(Run, RunningOutOfMemoryDropsTheLineCutShort) {
  struct ShortOfMemoryHost : FakeHost {
    std::unique_ptr<ByteSource> open_file(const std::string&) override {
      struct Source : MemorySource {
        Source() : MemorySource("ab 1\r\nab 2 and more\r\n") {}
        long read_at(int64_t offset, uint8_t* buf, size_t n) override {
          if (offset >= 12) throw std::bad_alloc();
          return MemorySource::read_at(offset, buf, std::min<size_t>({n, 8, 12 - static_cast<size_t>(offset)}));
        }
      };
      return std::make_unique<Source>();
    }
  } host;
  // The host opens the same source for either name. "ab 1" appears once in the output, so running
  // out of memory ends the run and, unlike a read error, does not go on to "g".
  auto r = run_in_process(host, {"ab", "f", "g"});
  EXPECT_EQ(r.out, "ab 1\r\n");
  EXPECT_EQ(r.err, "NOLK: " + sjis("メモリが足りません") + "\r\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace nolk
