// -R, -j and an output file that is also an input, through the real
// binaries on a real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kU8 = NOLK_U8_BINARY;

// Joins texts (a chain of + on strings trips a false warning of GCC 12).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

std::string open_failed(const std::string& name) {
  return message(cat({"ファイル ", name, " がオープンできません"}));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs the binary in `dir` (so that names are relative), with the words.
RunResult run_in(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& binary = NOLK_BINARY) {
  std::vector<std::string> words{dir};
  words.insert(words.end(), args.begin(), args.end());
  return run_shell("cd \"$1\" && shift && exec \"$0\" \"$@\" </dev/null", words, binary);
}

// A tree with files, directories, links, a FIFO and a binary file.
std::string plant_tree() {
  static const std::string root = [] {
    std::string t = temp_dir() + "/walk";
    write_temp_file("walk/tree/B", "ab B\r\n");
    write_temp_file("walk/tree/a.txt", "ab a.txt\r\n");
    write_temp_file("walk/tree/a/x", "ab a/x\r\n");
    write_temp_file("walk/tree/a/deep/y", "no\r\nab a/deep/y\r\n");
    write_temp_file("walk/tree/a0", "ab a0\r\n");
    write_temp_file("walk/tree/bin", std::string("ab bin\r\n\0\r\n", 11));
    write_temp_file("walk/tree/late-nul", std::string(65536, 'x') + std::string("\0\r\nab late-nul\r\n", 16));
    write_temp_file("walk/outside.txt", "ab outside\r\n");
    fs::create_symlink("../outside.txt", t + "/tree/file-link");
    fs::create_symlink("a", t + "/tree/dir-link");
    fs::create_symlink("tree/a", t + "/named-link");
    if (mkfifo((t + "/tree/fifo").c_str(), 0600) != 0) std::abort();
    return t;
  }();
  return root;
}

const char* const kTreeLines =
    "tree/B 1: ab B\r\n"
    "tree/a/deep/y 2: ab a/deep/y\r\n"
    "tree/a/x 1: ab a/x\r\n"
    "tree/a.txt 1: ab a.txt\r\n"
    "tree/a0 1: ab a0\r\n";

TEST(Trees, WalksInByteOrderPassingOverLinksFifosAndBinaryFiles) {
  std::string root = plant_tree();
  RunResult r = run_in(root, {"-R", "-t", "ab", "tree"});
  // A NUL byte past the first 64 KiB does not make a file binary.
  EXPECT_EQ(r.out, cat({kTreeLines, "tree/late-nul 2: ab late-nul\r\n"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(run_in(root, {"-R", "-t", "ab", "tree/"}).out, r.out);
  // Under -R a named link is followed, to a directory or to a file, and a
  // named binary file is searched.
  RunResult named = run_in(root, {"-R", "-t", "ab", "named-link", "tree/file-link", "tree/bin"});
  EXPECT_EQ(named.out,
            "named-link/deep/y 2: ab a/deep/y\r\nnamed-link/x 1: ab a/x\r\n"
            "tree/file-link 1: ab outside\r\ntree/bin 1: ab bin\r\n");
}

TEST(Trees, NoNamesWalkTheCurrentDirectory) {
  std::string root = plant_tree();
  RunResult r = run_in(root + "/tree", {"-R", "-t", "ab"});
  EXPECT_EQ(r.out, "B 1: ab B\r\na/deep/y 2: ab a/deep/y\r\na/x 1: ab a/x\r\na.txt 1: ab a.txt\r\n"
                   "a0 1: ab a0\r\nlate-nul 2: ab late-nul\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Trees, WithoutRADirectoryIsAFileThatCannotBeOpened) {
  std::string root = plant_tree();
  RunResult r = run_in(root, {"ab", "tree", "tree/B"});
  EXPECT_EQ(r.out, "ab B\r\n");
  EXPECT_EQ(r.err, open_failed("tree"));
  EXPECT_EQ(r.status, 2);
}

TEST(Trees, TheTagOptionTakesTheNextWordWhenStandardInputIsRedirected) {
  std::string root = plant_tree();
  // nolk -t -R ab tree: -R is the tag name, ab the pattern, and tree a file.
  std::vector<std::string> words{root, "-t", "-R", "ab", "tree"};
  RunResult r = run_shell("cd \"$1\" && shift && exec \"$0\" \"$@\" <tree/B", words);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, open_failed("tree"));
  EXPECT_EQ(r.status, 2);
}

// As root every file opens: the run drops to an unprivileged user for it.
TEST(Trees, EntriesThatCannotBeOpenedAreNamedAndTheWalkGoesOn) {
  bool root_user = geteuid() == 0;
  if (root_user && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
  std::string base = (fs::temp_directory_path() / "nolk-locked-XXXXXX").string();
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  fs::permissions(base, fs::perms(0755));
  auto put = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(base + "/" + name).parent_path());
    std::ofstream(base + "/" + name, std::ios::binary) << bytes;
  };
  put("t/a", "ab a\r\n");
  put("t/locked", "ab locked\r\n");
  put("t/shut/in", "ab shut/in\r\n");
  put("t/z", "ab z\r\n");
  ASSERT_EQ(chmod((base + "/t/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((base + "/t/shut").c_str(), 0), 0);
  std::string script = root_user ? "cd \"$1\" && setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" -R ab t"
                                 : "cd \"$1\" && exec \"$0\" -R ab t";
  RunResult r = run_shell(script, {base});
  fs::permissions(base + "/t/shut", fs::perms(0755));
  fs::remove_all(base);
  EXPECT_EQ(r.out, "t/a:ab a\r\nt/z:ab z\r\n");
  EXPECT_EQ(r.err, open_failed("t/locked") + open_failed("t/shut"));
  EXPECT_EQ(r.status, 2);
}

// Many files with missing names and directories among them; lines long
// enough that inputs waiting for their turn fill their buffers.
std::vector<std::string> plant_many() {
  static const std::vector<std::string> names = [] {
    std::mt19937 rng(5);
    std::vector<std::string> n;
    for (int i = 0; i < 600; ++i) {
      std::string name = cat({"many/f", std::to_string(i)});
      switch (rng() % 12) {
        case 0:
          n.push_back(cat({"many/missing", std::to_string(i)}));
          continue;
        case 1:
          write_temp_file(cat({name, "/in"}), "ab in\r\n");  // a directory
          break;
        default: {
          std::string text;
          size_t lines = i % 97 == 3 ? 3000 : rng() % 30;
          for (size_t l = 0; l < lines; ++l) {
            text += cat({rng() % 4 ? "ab " : "no ", std::to_string(i), std::string(rng() % 300, 'x'),
                         sjis("検索"), "\r\n"});
          }
          write_temp_file(name, text);
        }
      }
      n.push_back(name);
    }
    return n;
  }();
  return names;
}

TEST(Threads, ManyThreadsWriteTheBytesOfOneThread) {
  std::vector<std::string> names = plant_many();
  for (const std::string& binary : {std::string(NOLK_BINARY), kU8}) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-t", "ab"}, {"-R", "ab", "many", "missing", "many"},
          {"-c", "-t", "ab"}, {"-l", "--color=always", "ab"}}) {
      if (args.back() == "ab") args.insert(args.end(), names.begin(), names.end());
      auto run = [&](std::vector<std::string> words) {
        words.insert(words.end(), args.begin(), args.end());
        return run_in(temp_dir(), words, binary);
      };
      // Both streams into one pipe: the messages among the lines around them.
      auto merged = [&](std::vector<std::string> words) {
        std::vector<std::string> all{temp_dir()};
        all.insert(all.end(), words.begin(), words.end());
        all.insert(all.end(), args.begin(), args.end());
        return run_shell("cd \"$1\" && shift && exec \"$0\" \"$@\" 2>&1 </dev/null", all, binary).out;
      };
      RunResult one = run({"-j1"});
      ASSERT_NE(one.err, "");
      bool lines = args[0] != "-c" && args[0] != "-l";
      ASSERT_GT(one.out.size(), lines ? 1000000u : 1000u);
      std::string one_merged = merged({"-j1"});
      for (std::vector<std::string> j : {std::vector<std::string>{"-j3"}, {"-j16"}, {}}) {
        RunResult many = run(j);
        std::string what = binary + " " + (j.empty() ? "default" : j[0]) + " " + args[0];
        EXPECT_EQ(many.out, one.out) << what;
        EXPECT_EQ(many.err, one.err) << what;
        EXPECT_EQ(many.status, one.status) << what;
        EXPECT_EQ(merged(j), one_merged) << what;
      }
    }
  }
}

TEST(Options, BadThreadCountsAndRecurseWordsAreUsageErrors) {
  std::string f = write_temp_file("j.txt", "ab\r\n");
  for (const std::string& binary : {std::string(NOLK_BINARY), kU8}) {
    RunResult usage = run_binary({"-x", "ab", f}, Stdin{}, binary);
    ASSERT_EQ(usage.status, 1);
    // The other bad words of -j and -R are rows of the table of bad words.
    RunResult r = run_binary({"-j0", "ab", f}, Stdin{}, binary);
    EXPECT_EQ(without_line_2(r.err), without_line_2(usage.err));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run_binary({"-j007", "-R", "--no-filename", "ab", f}, Stdin{}, binary).out,
              binary == kU8 ? "ab\n" : "ab\r\n");
    std::string help = run_binary({"--help"}, Stdin{}, binary).out;
    EXPECT_NE(help.find("  -R  "), std::string::npos);
    EXPECT_NE(help.find("  -j<n>, -j <n>  "), std::string::npos);
  }
}

TEST(OutputFile, AnInputThatIsTheOutputIsRefused) {
  std::string dir = temp_dir() + "/loop";
  std::string loop = write_temp_file("loop/loop.txt", "ab 1\r\nab 2\r\n");
  write_temp_file("loop/other.txt", "ab other\r\n");
  const std::string refused = message("ファイル loop.txt は出力先と同じです");
  struct Case {
    std::string script;
    std::string err;
    std::string file_after;
  };
  const Case cases[] = {
      {"\"$0\" ab loop.txt >>loop.txt", refused, "ab 1\r\nab 2\r\n"},
      {"\"$0\" -j4 ab other.txt loop.txt other.txt >>loop.txt", refused,
       "ab 1\r\nab 2\r\nab other\r\nab other\r\n"},
      {"\"$0\" ab <loop.txt >>loop.txt", message("ファイル 標準入力 は出力先と同じです"),
       "ab 1\r\nab 2\r\n"},
      {"\"$0\" -t tag ab <loop.txt >>loop.txt", message("ファイル tag は出力先と同じです"),
       "ab 1\r\nab 2\r\n"},
      {"\"$0\" -R ab . >loop.txt", message("ファイル ./loop.txt は出力先と同じです"),
       "./other.txt:ab other\r\n"},
  };
  for (const Case& c : cases) {
    write_temp_file("loop/loop.txt", "ab 1\r\nab 2\r\n");
    RunResult r = run_shell(cat({"cd \"$1\" && ", c.script}), {dir});
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_EQ(read_file(loop), c.file_after) << c.script;
  }
  // Counts and file names cannot feed an input: nothing is refused.
  for (const char* option : {"-c", "-l"}) {
    write_temp_file("loop/loop.txt", "ab 1\r\n");
    RunResult r = run_shell(cat({"cd \"$1\" && \"$0\" ", option, " ab loop.txt >>loop.txt"}), {dir});
    EXPECT_EQ(r.err, "") << option;
    EXPECT_EQ(r.status, 0) << option;
  }
  // Not a regular file, nothing refused; a copy of the output is not the output.
  EXPECT_EQ(run_binary({"ab", loop}).status, 0);
  fs::copy_file(loop, dir + "/copy.txt", fs::copy_options::overwrite_existing);
  EXPECT_EQ(run_shell("cd \"$1\" && \"$0\" ab copy.txt >loop.txt", {dir}).status, 0);
  // nolk-u8 says it in UTF-8.
  write_temp_file("loop/loop.txt", "ab 1\r\n");
  RunResult u8 = run_shell("cd \"$1\" && \"$0\" ab loop.txt >>loop.txt", {dir}, kU8);
  EXPECT_EQ(u8.err, "NOLK: ファイル loop.txt は出力先と同じです\n");
  EXPECT_EQ(u8.status, 2);
}


// --include, --exclude and --exclude-dir on a real tree, through both
// binaries.
TEST(Trees, IncludeAndExcludeThroughBothBinaries) {
  const std::string base = temp_dir() + "/globs";
  write_temp_file("globs/d/a.txt", "ab\r\n");
  write_temp_file("globs/d/b.log", "ab\r\n");
  write_temp_file("globs/d/skip/c.txt", "ab\r\n");
  write_temp_file("globs/d/keep/.dot.txt", "ab\r\n");
  for (const std::string& binary : {std::string(NOLK_BINARY), kU8}) {
    const std::string nl = binary == kU8 ? "\n" : "\r\n";
    RunResult r = run_shell("cd \"$1\" && exec \"$0\" -Rl --include='*.txt' --exclude-dir=skip ab d", {base}, binary);
    EXPECT_EQ(r.out, "d/a.txt" + nl + "d/keep/.dot.txt" + nl) << binary;
    EXPECT_EQ(r.status, 0);
    RunResult ex = run_shell("cd \"$1\" && exec \"$0\" -Rc --exclude '*.txt' ab", {base}, binary);
    EXPECT_EQ(ex.out, "d/b.log:1" + nl) << binary;
  }
}

}  // namespace
}  // namespace nolk::testing
