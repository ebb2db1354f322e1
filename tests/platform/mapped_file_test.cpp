// Files read in place from a mapping (FdSource::view_at): whole searches
// give what they give from memory, and a file cut shorter or grown while it
// is searched is read as a read file is.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/mapped_file.h"
#include "test_support.h"

namespace nolk {
namespace {

using testing::FakeHost;
using testing::RunResult;
using testing::sjis;

// Text of at least `size` bytes: lines of either end (CR LF, LF), kana and
// kanji, with the word 検索 now and then, once split by a line end and once
// in the last line.
std::string mapped_text(size_t size) {
  const std::string word = sjis("検索");
  const std::string filler = sjis("日本語のテキストｶﾀｶﾅ ");
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) {
    text += std::to_string(i) + " ";
    for (unsigned k = i % 7; k > 0; --k) text += filler;
    if (i % 97 == 3) text += word;
    if (i % 1013 == 5) text += sjis("検") + "\r\n" + sjis("索");
    text += i % 5 == 0 ? "\n" : "\r\n";
  }
  return text + sjis("最後の") + word;
}

std::unique_ptr<FdSource> open_mapped(const std::string& path) {
  auto source = std::make_unique<FdSource>(::open(path.c_str(), O_RDONLY), 0, true);
  source->allow_mapping();
  return source;
}

// What a search of `text` gives from memory and from the mapped file, with
// both engines and a tiny buffer (each refill moves the window over the
// mapping a few bytes on).
TEST(MappedFile, SearchesGiveWhatTheyGiveFromMemory) {
  const std::string text = mapped_text(FdSource::kMapFrom + 4096);
  const std::string path = testing::write_temp_file("mapped_search.txt", text);
  {
    auto probe = open_mapped(path);
    const uint8_t* data = nullptr;
    ASSERT_EQ(probe->view_at(0, 1, data), static_cast<long>(text.size())) << "the file is read in place";
  }
  const std::string word = sjis("検索");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-t"}, {"-c"}, {"-L", "-n"}, {"--color=always", "-C1"}, {"-B3", "-o"},
        {"-F2"}, {"-K2", "j"}}) {
    std::vector<std::string> args = options;
    args.push_back(word);
    args.push_back(path);
    for (const RunOptions& engine : {RunOptions{.reference_engine = true, .input_buffer_size = 61},
                                     RunOptions{.fast_engine_only = true, .input_buffer_size = 61}}) {
      FakeHost memory;
      memory.files[path] = text;
      RunResult want = run_in_process(memory, args, engine);
      FakeHost mapped;
      mapped.sources[path] = [&] { return open_mapped(path); };
      RunResult got = run_in_process(mapped, args, engine);
      EXPECT_EQ(got.out, want.out) << options[0] << (engine.reference_engine ? " reference" : " fast");
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(want.status, 0);
    }
  }
}

// A mapped file, cut shorter once the reader's window reaches `trigger`.
class CutWhenReached : public ByteSource {
 public:
  CutWhenReached(const std::string& path, int64_t trigger, off_t cut, bool& cut_in_place)
      : path_(path), source_(open_mapped(path)), trigger_(trigger), cut_(cut), cut_in_place_(cut_in_place) {}
  long read_at(int64_t offset, uint8_t* buf, size_t n) override { return source_->read_at(offset, buf, n); }
  long view_at(int64_t offset, size_t n, const uint8_t*& data) override {
    if (offset >= trigger_ && !done_) {
      done_ = true;
      if (::truncate(path_.c_str(), cut_) != 0) ADD_FAILURE() << "truncate";
      cut_in_place_ = source_->view_at(offset, n, data) > 0 || cut_in_place_;
    }
    return source_->view_at(offset, n, data);
  }
  std::optional<FileId> file_id() const override { return source_->file_id(); }
  int64_t size_when_opened() const override { return source_->size_when_opened(); }
  std::string error_reason() const override { return source_->error_reason(); }

 private:
  std::string path_;
  std::unique_ptr<FdSource> source_;
  int64_t trigger_;
  off_t cut_;
  bool& cut_in_place_;
  bool done_ = false;
};

// A file cut shorter while it is read in place does not stop the process:
// the pages past its new end read as NUL bytes, and the input fails at the
// next refill with the message of a file that shrank while it was read.
// What was written before is the file's bytes, but for the line being
// written when the cut was met: its part past that point may be NUL bytes.
// Cuts inside a page and on a page's end; windows of the default size and
// tiny ones.
TEST(MappedFile, AFileCutShorterWhileReadFailsTheInput) {
  std::string text;
  const std::string line = "abc " + std::string(91, 'x') + "\r\n";  // 97 bytes
  while (text.size() < 3 * FdSource::kMapFrom) text += line;
  const std::string path = testing::temp_dir() + "/mapped_cut.txt";
  const int64_t trigger = 2 << 20;
  for (off_t cut : {off_t{500017}, off_t{1 << 20}}) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"abc"}, {"-c", "abc"}, {"--color=always", "abc"}, {"-C1", "abc"}}) {
      for (size_t buffer : {InputStream::kDefaultBufferSize, size_t{100}}) {
        testing::write_temp_file("mapped_cut.txt", text);
        std::vector<std::string> args = options;
        args.push_back(path);
        FakeHost host;
        bool cut_in_place = false;
        host.sources[path] = [&] { return std::make_unique<CutWhenReached>(path, trigger, cut, cut_in_place); };
        RunResult r = run_in_process(host, args, RunOptions{.input_buffer_size = buffer});
        EXPECT_TRUE(cut_in_place);
        EXPECT_EQ(r.err, "NOLK: " + sjis("ファイル " + path + " が読み込めません") + "\r\n") << options[0] << " " << cut;
        EXPECT_EQ(r.status, 2);
        if (options.size() == 1) {
          const size_t same = static_cast<size_t>(
              std::mismatch(r.out.begin(), r.out.end(), text.begin()).first - r.out.begin());
          EXPECT_GE(same, static_cast<size_t>(trigger) - 2 * buffer) << cut << " " << buffer;
          EXPECT_LE(same, static_cast<size_t>(trigger) + buffer);
          EXPECT_EQ(r.out.find_first_not_of('\0', same), std::string::npos);
        }
      }
    }
  }
}

// Bytes a file gains after it was mapped are read: the search goes on past
// the mapping as through a file that is read.
TEST(MappedFile, BytesAddedAfterTheMappingAreRead) {
  const std::string text = mapped_text(FdSource::kMapFrom);
  const std::string more = sjis("追加の行に検索\r\n") + std::string(5000, 'z') + sjis("検索") + "\r\n";
  const std::string path = testing::temp_dir() + "/mapped_grows.txt";
  const std::vector<std::string> args{"-c", sjis("検索"), path};
  FakeHost memory;
  memory.files[path] = text + more;
  for (const RunOptions& engine : {RunOptions{.reference_engine = true, .input_buffer_size = 4096},
                                   RunOptions{.fast_engine_only = true}}) {
    testing::write_temp_file("mapped_grows.txt", text);
    FakeHost host;
    host.sources[path] = [&]() -> std::unique_ptr<ByteSource> {
      auto source = open_mapped(path);
      const uint8_t* data = nullptr;
      EXPECT_EQ(source->view_at(0, 1, data), static_cast<long>(text.size()));
      std::ofstream(path, std::ios::binary | std::ios::app) << more;
      return source;
    };
    RunResult got = run_in_process(host, args, engine);
    EXPECT_EQ(got.out, run_in_process(memory, args, engine).out);
    EXPECT_EQ(got.status, 0);
  }
}

}  // namespace
}  // namespace nolk
