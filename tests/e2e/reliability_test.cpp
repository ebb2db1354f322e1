// Runs that meet the limits of the machine: memory that runs out while the
// threads of -j start, a reader that goes away, through the real binaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace nolk::testing {
namespace {

// An address space that a run of colour on a line of a million occurrences
// fits when it holds a few of their marks at a time, not when it holds all
// (16 MiB, 19 MiB at its peak).
constexpr const char* kColourAddressSpace = "16000";

// Every allocation from the nth on fails, for each n from the first to past
// the start of the last thread of -j8 (until a run gets through): each run
// ends with status 2 and the message, never by a signal, having written
// the start of what a whole run writes; the first run that gets through
// (status 0) writes it all.
TEST(Limits, MemoryThatRunsOutWhileThreadsStartEndsTheRunWithTheMessage) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "abc " + std::to_string(i) + "\r\n";
  for (const char* name : {"a", "b", "c/d"}) write_temp_file(std::string("thread-starts/t/") + name, text);
  const std::string dir = temp_dir() + "/thread-starts";
  struct Binary {
    std::string path;
    std::string message;
  };
  const Binary binaries[] = {
      {nolk_binary(), message("メモリが足りません")},
      {NOLK_U8_BINARY, "NOLK: メモリが足りません\n"},
  };
  for (const Binary& bin : binaries) {
    const std::string script = "cd \"$1\" && " + with_faults("NOLK_FAULT_NEW_FAILS_AFTER=$2") +
                               " exec \"$0\" -R -j8 -t abc t </dev/null";
    RunResult whole = run_shell("cd \"$1\" && exec \"$0\" -R -j8 -t abc t </dev/null", {dir}, bin.path);
    ASSERT_EQ(whole.status, 0);
    int n = 0;
    for (;; ++n) {
      ASSERT_LT(n, 5000) << bin.path << ": the run never got through";
      RunResult r = run_shell(script, {dir, std::to_string(n)}, bin.path);
      std::string what = bin.path + " n=" + std::to_string(n);
      if (r.status == 0) {
        // No allocation failed from here on: the whole run.
        EXPECT_EQ(r.out, whole.out) << what;
        break;
      }
      ASSERT_EQ(r.status, 2) << what << "\n" << r.err;
      EXPECT_EQ(r.err, bin.message) << what;
      EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << what;
    }
    EXPECT_GT(n, 20) << bin.path;
  }
}

// The status says whether an input had a find, whatever was written: a
// count of 0 written into a reader that has gone is no find.
TEST(Limits, TheStatusIntoAClosedReaderCountsFindsNotWrites) {
  std::string none = write_temp_file("closed-reader/none.txt", "xyz\r\n");
  std::string some = write_temp_file("closed-reader/some.txt", "abc\r\n");
  // The reader is gone before the run starts.
  const std::string script =
      "trap '' PIPE; exec 3>&1; { sleep 0.1; \"$0\" \"$@\"; echo \" $?\" >&3; } </dev/null | true";
  struct Case {
    std::vector<std::string> args;
    const char* status;
  };
  const Case cases[] = {
      {{"-c", "abc", none}, " 1\n"},
      {{"-c", "abc", none, none}, " 1\n"},
      {{"-j1", "-c", "abc", none, none}, " 1\n"},
      {{"-c", "abc", some}, " 0\n"},
      {{"-c", "abc", none, some}, " 0\n"},
      {{"abc", none, some}, " 0\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& binary : {nolk_binary(), std::string(NOLK_U8_BINARY)}) {
      RunResult r = run_shell(script, c.args, binary);
      EXPECT_EQ(r.out, c.status) << binary << " " << c.args[0] << " " << c.args.size();
      EXPECT_EQ(r.err, "");
    }
  }
}

// A file cut short while it is searched, wherever the cut falls (here
// inside a line, far before where the search has read to): the lines read
// before are written whole, no part of one, then the message, status 2.
TEST(Limits, AFileThatShrinksWhileSearchedIsReported) {
  std::string text;
  std::string line = "abc " + std::string(91, 'x') + "\r\n";  // 97 bytes
  for (int i = 0; i < 20000; ++i) text += line;
  std::string path = temp_dir() + "/shrinks.txt";
  for (const char* options : {"", "-c", "--color=always", "-C1"}) {
    write_temp_file("shrinks.txt", text);
    std::string script = with_faults("NOLK_FAULT_TRUNCATE=1000000:500017:\"$1\"") + " \"$0\" " + options +
                         " abc \"$1\" </dev/null";
    RunResult r = run_shell(script, {path});
    EXPECT_EQ(r.err, message("ファイル " + path + " が読み込めません")) << options;
    EXPECT_EQ(r.status, 2) << options;
    if (*options == '\0') {
      EXPECT_EQ(r.out.size() % line.size(), 0u);
      EXPECT_EQ(text.compare(0, r.out.size(), r.out), 0);
    }
  }
}

// Under a limit on open files, and on address space, -j64 writes the bytes
// of -j1 with its status: inputs are opened as a worker takes them, a worker
// (or the walk) that finds no file left to open waits for another to close
// one, and the threads share one heap. The tightest limit leaves room for
// two files more than the shell holds (the standard streams, what a test
// runner leaves open, the pipe of $(...)): the walk's directory and an
// input or two at a time.
TEST(Limits, ManyThreadsUnderTightLimitsWriteTheBytesOfOne) {
  const char* const kTightest = "ulimit -n $(( $(ls /proc/$$/fd | wc -l) + 2 )); ";
  if (sanitizer_run()) GTEST_SKIP() << "a sanitizer needs files and address space of its own";
  std::vector<std::string> named;
  for (int d = 0; d < 8; ++d) {
    for (int i = 0; i < 250; ++i) {
      std::string name = "limits/t/d" + std::to_string(d) + "/f" + std::to_string(i);
      write_temp_file(name, i % 3 ? "abc " + std::to_string(i) + "\r\nxyz\r\n" : "xyz\r\n");
      if (d == 0) named.push_back(temp_dir() + "/" + name);
    }
  }
  const std::string dir = temp_dir() + "/limits";
  for (const std::string& binary : {nolk_binary(), std::string(NOLK_U8_BINARY)}) {
    for (const char* options : {"-R -t abc t", "-R -c abc t", "-R -l abc t"}) {
      auto run = [&](const std::string& limit, const char* threads) {
        return run_shell("cd \"$1\" && " + limit + "exec \"$0\" " + threads + " " + options + " </dev/null",
                         {dir}, binary);
      };
      RunResult one = run("", "-j1");
      ASSERT_EQ(one.status, 0) << options;
      for (const std::string limit : {"ulimit -n 16; ", kTightest, "ulimit -v 200000; "}) {
        RunResult many = run(limit, "-j64");
        EXPECT_EQ(many.out, one.out) << binary << " " << limit << options;
        EXPECT_EQ(many.err, one.err) << binary << " " << limit << options;
        EXPECT_EQ(many.status, one.status) << binary << " " << limit << options;
      }
    }
    // Files named one by one, under the same limit on open files.
    std::vector<std::string> args = {"-t", "abc"};
    args.insert(args.end(), named.begin(), named.end());
    RunResult one = run_shell("exec \"$0\" -j1 \"$@\" </dev/null", args, binary);
    for (const char* limit : {"ulimit -n 16; ", kTightest}) {
      RunResult many = run_shell(std::string(limit) + "exec \"$0\" -j64 \"$@\" </dev/null", args, binary);
      EXPECT_EQ(many.out, one.out) << binary << " " << limit;
      EXPECT_EQ(many.err, one.err) << binary << " " << limit;
      EXPECT_EQ(many.status, one.status) << binary << " " << limit;
    }
  }
}

// Colour on one line of a million occurrences: written as it would be at
// once, by both programs, alone and with context, within an address space
// that the marks of all its occurrences at once would not fit.
TEST(Limits, ColourOnALineOfManyOccurrencesHoldsFewMarks) {
  if (sanitizer_run()) GTEST_SKIP() << "a sanitizer needs address space of its own";
  std::string line;
  std::string marked;
  for (int i = 0; i < 1000000; ++i) {
    line += "ax";
    marked += "\33[01;31ma\33[mx";
  }
  const std::string path = write_temp_file("many-marks.txt", "top\r\n" + line + "\r\nlow\r\n");
  for (const std::string& binary : {nolk_binary(), std::string(NOLK_U8_BINARY)}) {
    const std::string end = binary == nolk_binary() ? "\r\n" : "\n";
    const std::pair<const char*, std::string> cases[] = {
        {"--color=always a", marked + end},
        {"--color=always -C1 a", "top" + end + marked + end + "low" + end},
    };
    for (const auto& [options, want] : cases) {
      RunResult r = run_shell(std::string("ulimit -v ") + kColourAddressSpace + "; exec \"$0\" " + options +
                                  " \"$1\" </dev/null",
                              {path}, binary);
      EXPECT_TRUE(r.out == want) << binary << " " << options << ": " << r.out.size() << " bytes, "
                                 << want.size() << " wanted";
      EXPECT_EQ(r.err, "") << binary << " " << options;
      EXPECT_EQ(r.status, 0) << binary << " " << options;
    }
  }
}

// The run goes on where a file cannot be opened for want of descriptors
// just then (the fault shim says so once or twice) and another input under
// way will let one go: -j writes what it writes without the fault.
struct Emfile {
  const char* what;
  std::string setting;  // NOLK_FAULT_EMFILE_ON_OPEN
  std::string command;  // $1: the folder of the files
};

void runs_as_without_the_fault(const Emfile& c) {
  RunResult want = run_shell(c.command, {temp_dir() + "/emfile"});
  ASSERT_EQ(want.status, 0) << c.what << "\n" << want.err;
  RunResult got = run_shell(with_faults("NOLK_FAULT_EMFILE_ON_OPEN=" + c.setting) + " " + c.command,
                            {temp_dir() + "/emfile"});
  EXPECT_TRUE(got.out == want.out) << c.what << ": " << got.out.size() << " bytes, " << want.out.size()
                                   << " wanted";
  EXPECT_EQ(got.err, "") << c.what;
  EXPECT_EQ(got.status, 0) << c.what;
}

std::string many_lines(const std::string& word, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + " " + std::string(50, 'x') + "\r\n";
  return text;
}

TEST(Limits, AFileOpenedWhenDescriptorsAreGoneWaitsForOneAndGoesOn) {
  for (const char* name : {"a/1", "a/2", "a/3", "b/1", "b/2"}) {
    write_temp_file(std::string("emfile/") + name, many_lines("abc", 200));
  }
  write_temp_file("emfile/f1", many_lines("abc", 10));
  write_temp_file("emfile/f2", many_lines("abc", 10000));  // more than the output keeps for an input
  write_temp_file("emfile/f3", many_lines("abc", 10000));
  // The first input, a FIFO, is held open for a while: the others wait
  // for a file it lets go, or for its bytes to be written.
  const std::string slow_first =
      "cd \"$1\" && rm -f slow && mkfifo slow && { { printf 'abc\\r\\n'; sleep 2; } > slow & } && ";
  const Emfile cases[] = {
      // A second named directory opened when the walk's files hold every descriptor.
      {"-R, the second directory", "b:1", "cd \"$1\" && exec \"$0\" -j4 -R -t abc a b </dev/null"},
      // The earliest input's file, when every other worker waits for the
      // output to take its bytes (it would wait for the earliest's first).
      {"the earliest input", "f1:2", slow_first + "exec \"$0\" -j4 -t abc slow f1 f2 f3 </dev/null"},
      // The temporary file of a line longer than the memory kept for it.
      {"the temporary file", "spill:1",
       slow_first + "mkdir -p spill && TMPDIR=$PWD/spill exec \"$0\" -j2 -t abc slow <(head -c 35000000 /dev/zero "
                    "| tr '\\0' x; printf 'abc\\r\\n') </dev/null"},
  };
  for (const Emfile& c : cases) runs_as_without_the_fault(c);
}

}  // namespace
}  // namespace nolk::testing
