// -R on trees that change while they are walked, and on trees deeper than a
// path may be long, through the real binaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kU8 = NOLK_U8_BINARY;

// Runs `script` in `dir` with $0 the binary.
RunResult run_in(const std::string& dir, const std::string& script, const std::string& binary = NOLK_BINARY) {
  return run_shell("cd \"$1\" && " + script + " </dev/null", {dir}, binary);
}

// Removes a tree however deep it is (rm walks it relative to directories).
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() { run_shell("rm -rf \"$1\"", {path}); }
};

// tree/a/zz/s.txt, with secret/zz/s.txt beside the tree: a directory of the
// tree that is swapped for a link to secret between being listed and being
// entered (or while the walk is inside it) must lead nowhere else.
TEST(TreeChanges, ADirectorySwappedForALinkDuringTheWalkLeadsOutsideNever) {
  struct Case {
    const char* opened;  // the swap comes as the walk opens this entry
    const char* out;
  };
  const Case cases[] = {
      // tree/a, already entered, becomes a link as its subdirectory zz is
      // opened: zz is still the one in the directory the walk holds.
      {"zz", "tree/a/zz/s.txt 1: abc in tree\r\ntree/b.txt 1: abc b\r\n"},
      // tree/a, listed in tree, becomes a link before it is entered: passed
      // over as any link inside the tree.
      {"a", "tree/b.txt 1: abc b\r\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    for (const char* threads : {"-j1", "-j4"}) {
      std::string here = "swap" + std::to_string(round++);
      std::string root = temp_dir() + "/" + here;
      write_temp_file(here + "/tree/a/zz/s.txt", "abc in tree\r\n");
      write_temp_file(here + "/tree/b.txt", "abc b\r\n");
      write_temp_file(here + "/secret/zz/s.txt", "abc secret\r\n");
      std::string swap = std::string(c.opened) + ":tree/a:../secret";
      RunResult r = run_in(root, with_faults("NOLK_FAULT_SWAP_ON_OPEN=" + swap) + " \"$0\" -R -t " +
                                     threads + " abc tree");
      ASSERT_TRUE(fs::is_symlink(root + "/tree/a")) << "the swap did not happen";
      EXPECT_EQ(r.out, c.out) << c.opened << " " << threads;
      EXPECT_EQ(r.err, "") << c.opened << " " << threads;
      EXPECT_EQ(r.status, 0) << c.opened << " " << threads;
    }
  }
}

// Makes `levels` nested directories named d below `top`, with a file f
// holding "abc <level>" at each level in `files_at`; returns their names as
// the walk gives them from `top`.
std::vector<std::string> plant_deep(const std::string& top, int levels, const std::vector<int>& files_at) {
  fs::create_directories(top);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<std::string> names;
  std::string name = "deep/";
  for (int level = 1; level <= levels && fd >= 0; ++level) {
    if (mkdirat(fd, level == 1 ? "deep" : "d", 0755) != 0) break;
    int below = openat(fd, level == 1 ? "deep" : "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = below;
    if (level > 1) name += "d/";
    for (int at : files_at) {
      if (at != level) continue;
      int f = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
      std::string text = "abc " + std::to_string(level) + "\r\n";
      if (f < 0 || write(f, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE();
      close(f);
      names.push_back(name + "f");
    }
  }
  if (fd >= 0) close(fd);
  return names;
}

// 3,000 levels: names far longer than a path the system takes, and more
// directories on the way than the walk keeps open.
TEST(TreeChanges, ATreeDeeperThanAPathMayBeLongIsSearchedWhole) {
  std::string top = temp_dir() + "/deep-tree";
  RemovedAtEnd removed{top};
  std::vector<std::string> names = plant_deep(top, 3000, {3000, 1, 40, 1500, 2999});
  ASSERT_EQ(names.size(), 5u);
  // "d" sorts before "f": the deeper files come first.
  std::string listed;
  for (auto it = names.rbegin(); it != names.rend(); ++it) listed += *it + "\r\n";
  for (const std::string& binary : {std::string(NOLK_BINARY), kU8}) {
    std::string expected = listed;
    if (binary == kU8) std::erase(expected, '\r');
    for (const char* limit : {"", "ulimit -n 12 && "}) {
      if (*limit && sanitizer_run()) continue;
      RunResult r = run_in(top, std::string(limit) + "\"$0\" -j64 -R -l abc deep", binary);
      EXPECT_EQ(r.out, expected) << limit;
      EXPECT_EQ(r.err, "") << limit;
      EXPECT_EQ(r.status, 0) << limit;
    }
  }
  RunResult tagged = run_in(top, "\"$0\" -R -t abc deep");
  EXPECT_TRUE(tagged.out.starts_with(names.back() + " 1: abc 3000\r\n"));
  EXPECT_TRUE(tagged.out.ends_with("\r\ndeep/f 1: abc 1\r\n"));
}

}  // namespace
}  // namespace nolk::testing
