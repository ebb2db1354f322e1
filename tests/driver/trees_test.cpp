// -R and -j in-process: the walk's order and names, what it passes over,
// entries that cannot be read, and threads that write what one thread
// writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <random>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/name_filter.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::FakeHost;
using testing::RunResult;
using testing::run_in_process;

// Joins texts (a chain of + on strings trips a false warning of GCC 12).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

std::string open_failed(const std::string& name) {
  return cat({"NOLK: ", testing::sjis("ファイル "), name, testing::sjis(" がオープンできません"), "\r\n"});
}

// tree/ holds files, directories, a link, a FIFO and a binary file; names
// sort as bytes ("B" < "a" < "a.txt" < "a0"; 0xE3 after them all).
void plant_tree(FakeHost& h) {
  h.dirs = {"tree", "tree/a", "tree/a/deep", "tree/empty", "tree/\xE3"};
  h.files["tree/a.txt"] = "ab a.txt\r\n";
  h.files["tree/a0"] = "ab a0\r\n";
  h.files["tree/B"] = "ab B\r\nno\r\nab B3\r\n";
  h.files["tree/a/x"] = "ab a/x\r\n";
  h.files["tree/a/deep/y"] = "no\r\nab a/deep/y\r\n";
  h.files["tree/\xE3/z"] = "ab z\r\n";
  h.files["tree/a/bin"] = std::string("ab bin\0\r\n", 9);
  h.others["tree/link"] = EntryType::kSymlink;
  h.others["tree/a/fifo"] = EntryType::kOther;
}

TEST(Trees, FilesInByteOrderOfNamesEachDirectoryWhereItsNameFalls) {
  FakeHost h;
  plant_tree(h);
  const std::string expected =
      "tree/B 1: ab B\r\ntree/B 3: ab B3\r\ntree/a/deep/y 2: ab a/deep/y\r\ntree/a/x 1: ab a/x\r\n"
      "tree/a.txt 1: ab a.txt\r\ntree/a0 1: ab a0\r\ntree/\xE3/z 1: ab z\r\n";
  for (const char* root : {"tree", "tree/"}) {
    RunResult r = run_in_process(h, {"-R", "-t", "ab", root});
    EXPECT_EQ(r.out, expected) << root;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Trees, NoNamesWalkTheCurrentDirectoryWithoutADotPrefix) {
  FakeHost h;
  h.dirs = {"d"};
  h.files["top"] = "ab\r\n";
  h.files["d/in"] = "ab\r\n";
  RunResult r = run_in_process(h, {"-R", "-t", "ab"});
  EXPECT_EQ(r.out, "d/in 1: ab\r\ntop 1: ab\r\n");
  EXPECT_EQ(r.status, 0);
  // Standard input redirected: -t takes the next word as the tag name, so
  // "-t -R" leaves no -R and searches standard input for the pattern.
  h.stdin_bytes = "xab\r\n";
  EXPECT_EQ(run_in_process(h, {"-t", "-R", "ab"}).out, "-R 1: xab\r\n");
}

TEST(Trees, NamedFilesAreSearchedAsEverAndADirectoryWithoutRStaysAnError) {
  FakeHost h;
  plant_tree(h);
  // The binary file is searched when named, and so is a named file under -R.
  RunResult named = run_in_process(h, {"-R", "ab", "tree/a/bin", "tree/a0"});
  // Under -R the lines are named, as grep names them.
  EXPECT_EQ(named.out, std::string("tree/a/bin:ab bin\0\r\ntree/a0:ab a0\r\n", 35));
  RunResult plain = run_in_process(h, {"ab", "tree/a0", "tree", "tree/a.txt"});
  EXPECT_EQ(plain.out, "ab a0\r\nab a.txt\r\n");
  EXPECT_EQ(plain.err, open_failed("tree"));
  EXPECT_EQ(plain.status, 2);
}

TEST(Trees, EntriesThatCannotBeReadAreNamedAndTheWalkGoesOn) {
  FakeHost h;
  plant_tree(h);
  h.unreadable = {"tree/a/deep", "tree/a.txt"};
  RunResult r = run_in_process(h, {"-R", "ab", "tree", "missing"});
  EXPECT_EQ(r.out, "tree/B:ab B\r\ntree/B:ab B3\r\ntree/a/x:ab a/x\r\ntree/a0:ab a0\r\ntree/\xE3/z:ab z\r\n");
  EXPECT_EQ(r.err, open_failed("tree/a/deep") + open_failed("tree/a.txt") + open_failed("missing"));
  EXPECT_EQ(r.status, 2);
  h.unreadable = {"tree"};
  RunResult root = run_in_process(h, {"-R", "ab", "tree"});
  EXPECT_EQ(root.err, open_failed("tree"));
  EXPECT_EQ(root.status, 2);
}

TEST(Trees, AnEmptyTreeFindsNothing) {
  FakeHost h;
  h.dirs = {"none"};
  RunResult r = run_in_process(h, {"-R", "ab", "none"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// Many files, some missing, some failing to list, with lines long enough to
// fill the buffers of the inputs that wait for their turn.
void plant_many(FakeHost& h, std::vector<std::string>& names) {
  std::mt19937 rng(12);
  h.dirs = {"t"};
  for (int i = 0; i < 400; ++i) {
    std::string name = cat({"f", std::to_string(i)});
    switch (rng() % 10) {
      case 0:
        names.push_back(cat({"missing", std::to_string(i)}));
        continue;
      case 1:
        h.dirs.insert(cat({"t/", name}));
        h.files[cat({"t/", name, "/in"})] = cat({"ab in ", name, "\r\n"});
        if (rng() % 2) h.unreadable.insert(cat({"t/", name}));
        break;
      default: {
        std::string text;
        size_t lines = i % 50 == 7 ? 400 : rng() % 40;  // some past an input's buffer
        for (size_t l = 0; l < lines; ++l) {
          text += cat({rng() % 3 ? "ab " : "no ", name, std::string(rng() % 3000, 'x'), "\r\n"});
        }
        h.files[name] = text;
        h.files[cat({"t/", name})] = text;
        break;
      }
    }
    names.push_back(name);
  }
}

TEST(Trees, ThreadsWriteTheBytesOfOneThread) {
  FakeHost h;
  std::vector<std::string> names;
  plant_many(h, names);
  h.processors = 6;
  // The named files, or the tree; the output options too (context keeps
  // one thread, since its group separators run across inputs).
  std::vector<std::vector<std::string>> runs = {
      {"-t", "ab"}, {"-R", "-t", "ab", "t"}, {"-F2", "ab"}, {"-c", "-t", "ab"}, {"-l", "ab"},
      {"--color=always", "-t", "ab"}, {"-C1", "ab"}, {"-L", "-R", "ab", "t"}};
  for (auto args : runs) {
    if (args.back() != "t") args.insert(args.end(), names.begin(), names.end());
    auto with = [&](const char* j) {
      std::vector<std::string> a{j};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    };
    RunResult one = run_in_process(h, with("-j1"));
    ASSERT_NE(one.err, "");
    for (const char* j : {"-j2", "-j8", "-j64", "-j100000"}) {
      RunResult many = run_in_process(h, with(j));
      EXPECT_EQ(many.out, one.out) << j << " " << args[1];
      EXPECT_EQ(many.err, one.err) << j;
      // Both streams into one file (2>&1): each message among the lines
      // around it.
      EXPECT_EQ(many.both, one.both) << j;
      EXPECT_EQ(many.status, one.status) << j;
    }
    // The default: as many threads as the processors.
    RunResult by_default = run_in_process(h, args);
    EXPECT_EQ(by_default.out, one.out);
    EXPECT_EQ(by_default.err, one.err);
  }
}


// Past the first small files the default run takes threads for the rest,
// in batches: what it writes is what one thread writes, messages in their
// place among the lines.
TEST(Trees, ManySmallFilesByDefaultWriteTheBytesOfOneThread) {
  FakeHost h;
  h.dirs = {"t", "t/a", "t/b"};
  for (int i = 0; i < 3000; ++i) {
    const std::string name = cat({"t/", i % 3 ? "a/" : "b/", "f", std::to_string(i)});
    h.files[name] = i % 7 ? cat({"ab ", std::to_string(i), "\r\n"}) : "no\r\n";
    if (i % 400 == 5) h.unreadable.insert(name);
  }
  h.processors = 8;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-R", "-t", "ab", "t"}, {"-R", "-c", "ab", "t"}, {"-R", "-L", "-l", "ab", "t"}}) {
    std::vector<std::string> one{"-j1"};
    one.insert(one.end(), args.begin(), args.end());
    RunResult alone = run_in_process(h, one);
    ASSERT_NE(alone.err, "");
    RunResult by_default = run_in_process(h, args);
    EXPECT_TRUE(by_default.out == alone.out) << args[1];
    EXPECT_EQ(by_default.both, alone.both) << args[1];
    EXPECT_EQ(by_default.status, alone.status) << args[1];
  }
}

// Files opened now, and opened in all, among those the test counts.
std::atomic<int> open_now{0};
std::atomic<int> opened{0};
class CountedSource : public MemorySource {
 public:
  explicit CountedSource(std::string bytes) : MemorySource(std::move(bytes)) {
    ++open_now;
    ++opened;
  }
  ~CountedSource() override { --open_now; }
};

// The first input holds the run up until every input the output may keep
// apart is done: the workers that would start the next ones wait holding
// no file (a file held while waiting could leave the earliest input none
// to open).
TEST(Trees, WorkersWaitingForTheirTurnHoldNoFile) {
  FakeHost h;
  h.dirs = {"t", "t/zz"};
  constexpr int kFiles = 1100;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = std::to_string(10000 + i);
    h.files[cat({"t/f", name})] = "";  // listed; read from the source
    h.sources[cat({"t/f", name})] = [name] { return std::make_unique<CountedSource>(cat({"ab ", name, "\r\n"})); };
  }
  h.files["t/zz/last"] = "ab last\r\n";  // the files before a directory are opened by the walk
  int held_while_waiting = -1;
  class Slow : public MemorySource {
   public:
    explicit Slow(int& held) : MemorySource("ab slow\r\n"), held_(held) {}
    long read_at(int64_t offset, uint8_t* buf, size_t n) override {
      if (offset == 0 && held_ < 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (opened < 1023 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The last of them closed, and the workers come to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (open_now > 0 && std::chrono::steady_clock::now() < settled) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        held_ = open_now;
      }
      return MemorySource::read_at(offset, buf, n);
    }

   private:
    int& held_;
  };
  h.sources["slow"] = [&held_while_waiting] { return std::make_unique<Slow>(held_while_waiting); };
  h.processors = 4;
  RunResult many = run_in_process(h, {"-j4", "-R", "-t", "ab", "slow", "t"});
  EXPECT_EQ(held_while_waiting, 0);
  held_while_waiting = 0;
  RunResult one = run_in_process(h, {"-j1", "-R", "-t", "ab", "slow", "t"});
  EXPECT_TRUE(many.out == one.out);
  EXPECT_EQ(many.err, "");
}

// Inputs read one after another on one thread share its read buffers: each
// file is searched as it would be alone, whatever the file before held (a
// line longer than the buffer, seeks back for colour, a
// binary file, a decoded view), by one thread and by several.
TEST(Trees, EachFileIsSearchedAsAloneWhateverCameBefore) {
  FakeHost h;
  const std::string long_line = cat({std::string(300000, 'x'), "ab tail"});
  h.files["1long"] = cat({"ab head\r\n", long_line, "\r\nno\r\n", long_line, "\r\n"});
  h.files["2short"] = "no\r\nab short\r\n";
  h.files["3bin"] = std::string("ab\0bin\r\n", 9);
  h.files["4text"] = "ab text\r\nno\r\n";
  h.files["5utf8"] = cat({"\xE3\x81\x82 ab utf8\r\n", std::string(70000, 'y'), "\r\nab end\r\n"});
  h.files["6sjis"] = "\x82\xA0 ab sjis\r\n";
  h.files["7empty"] = "";
  h.files["8last"] = "ab";
  const std::vector<std::string> names = {"1long", "2short", "3bin", "4text", "5utf8", "6sjis", "7empty", "8last"};
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "ab"}, {"-H", "-c", "ab"}, {"-H", "--color=always", "-n", "ab"}, {"-H", "-o", "-n", "--column", "ab"},
      {"--encoding=auto", "-t", "ab"}, {"-H", "--encoding=auto", "--color=always", "ab"}};
  h.processors = 4;
  for (const std::vector<std::string>& args : runs) {
    std::string alone;
    for (const std::string& name : names) {
      std::vector<std::string> one = args;
      one.push_back(name);
      alone += run_in_process(h, one).out;
    }
    for (const char* j : {"-j1", "-j4"}) {
      std::vector<std::string> all{j};
      all.insert(all.end(), args.begin(), args.end());
      all.insert(all.end(), names.begin(), names.end());
      RunResult r = run_in_process(h, all);
      EXPECT_TRUE(r.out == alone) << j << " " << args[0] << ": " << r.out.size() << " bytes, " << alone.size()
                                  << " alone";
    }
  }
}

TEST(GlobMatches, AsTheShellMatchesBaseNames) {
  struct Case {
    const char* glob;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.txt", "a.txt", true},   {"*.txt", ".txt", true},   {"*.txt", "a.txt.gz", false},
      {"*", "", true},            {"", "", true},            {"", "a", false},
      {"a?c", "abc", true},       {"a?c", "ac", false},      {"*b*", "abc", true},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"[ab]0", "a0", true},
      {"[ab]0", "c0", false},     {"[!ab]0", "c0", true},    {"[^ab]0", "a0", false},
      {"[a-c]", "b", true},       {"[a-c]", "d", false},     {"[]]", "]", true},
      {"[", "[", true},           {"a[", "a[", true},        {"\\*", "*", true},
      {"\\*", "a", false},        {"*\xE3", "tree\xE3", true}, {"?", "\xE3", true},
      {"**a", "ba", true},        {"*.c", "x.cc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_matches(c.glob, c.name), c.matches) << c.glob << " " << c.name;
}

// --include, --exclude and --exclude-dir choose among what the walk finds,
// by base names; named files are searched whatever they match.
TEST(Trees, IncludeExcludeAndExcludeDirChooseByBaseNames) {
  FakeHost h;
  plant_tree(h);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      // Directories are entered whatever their names; files are chosen.
      {{"--include=a*", "ab", "tree"}, "tree/a.txt\ntree/a0\n"},
      {{"--include", "a*", "--include=B", "ab", "tree"}, "tree/B\ntree/a.txt\ntree/a0\n"},
      {{"--exclude=a*", "ab", "tree"}, "tree/B\ntree/a/deep/y\ntree/a/x\ntree/\xE3/z\n"},
      {{"--include=*", "--exclude=?", "ab", "tree"}, "tree/a.txt\ntree/a0\n"},
      {{"--exclude-dir=a", "ab", "tree"}, "tree/B\ntree/a.txt\ntree/a0\ntree/\xE3/z\n"},
      {{"--exclude-dir=de*", "--exclude=*.txt", "ab", "tree"}, "tree/B\ntree/a/x\ntree/a0\ntree/\xE3/z\n"},
      // What is named is searched as named.
      {{"--exclude=*", "--exclude-dir=tree", "ab", "tree/a0", "tree"}, "tree/a0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-R", "-l"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_in_process(h, args);
    std::string names = r.out;
    for (size_t at; (at = names.find("\r\n")) != std::string::npos;) names.erase(at, 1);
    EXPECT_EQ(names, c.out) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(run_in_process(h, {"-R", "--include"}).status, 1);
}

}  // namespace
}  // namespace nolk
