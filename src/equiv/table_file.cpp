#include "equiv/table_file.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "equiv/expr_parser.h"
#include "input/cp932_unicode.h"

namespace nolk {

namespace {

// A UTF-8 character takes at most three bytes for each byte it has in code
// page 932, so a longer UTF-8 line is too long whatever it holds.
constexpr size_t kUtf8LineMax = 3 * EQUIV_LINE_MAX;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lines of one table file, as its bytes arrive.
class TableReader {
 public:
  TableReader(EquivTable& table, const char* path, bool utf8)
      : table_(table), path_(path), utf8_(utf8), line_max_(utf8 ? kUtf8LineMax : EQUIV_LINE_MAX) {}

  // Takes one byte of the file; false at the byte 0x1A, which ends the file.
  bool take_byte(uint8_t b) {
    if (b == 0x1A) return false;
    if (b == '\r') return true;
    if (line_.size() > line_max_) throw FatalError{ERR_LINE_TOO_LONG, {}, line_no_ + 1};
    if (b == '\n') {
      take_line();
    } else {
      line_.push_back(static_cast<char>(b));
    }
    return true;
  }

  // The last line counts even without a line feed.
  void finish() { take_line(); }

 private:
  void take_line() {
    ++line_no_;
    if (utf8_ && line_no_ == 1 && line_.starts_with(kByteOrderMark)) line_.erase(0, kByteOrderMark.size());
    if (utf8_) {
      std::string converted;
      EncodeResult r = utf8_to_cp932(line_, converted);
      if (r.status == EncodeResult::Status::kBadUtf8) throw FatalError{ERR_TABLE_NOT_UTF8, path_, line_no_};
      if (r.status == EncodeResult::Status::kNoCode) {
        throw FatalError{ERR_TABLE_NOT_CP932, path_, line_no_, r.character};
      }
      line_.swap(converted);
    }
    if (line_.size() > EQUIV_LINE_MAX) throw FatalError{ERR_LINE_TOO_LONG, {}, line_no_};
    if (!line_.empty() && line_[0] != EQUIV_COMMENT) {
      try {
        parse_equiv_expr(table_, line_.c_str());
      } catch (FatalError& error) {
        error.line = line_no_;
        throw;
      }
    }
    line_.clear();
  }

  EquivTable& table_;
  const char* path_;
  bool utf8_;
  size_t line_max_;
  uint64_t line_no_ = 0;
  std::string line_;
};

// Read in order, never by position, so that a pipe serves as well as a file.
void load_lines(EquivTable& table, ByteReader& reader, const char* path, bool utf8) {
  std::vector<uint8_t> buf(InputStream::kMinBufferSize);
  TableReader lines(table, path, utf8);
  for (bool more = true; more;) {
    long got = reader.read(buf.data(), buf.size());
    if (got < 0) throw FatalError{ERR_READ_FAILED, path};
    if (got == 0) break;
    for (long i = 0; i < got && more; ++i) more = lines.take_byte(buf[static_cast<size_t>(i)]);
  }
  lines.finish();
}

}  // namespace

void load_equiv_file(EquivTable& table, ByteReader& reader, const char* path) {
  load_lines(table, reader, path, false);
}

void load_equiv_file_utf8(EquivTable& table, ByteReader& reader, const char* path) {
  load_lines(table, reader, path, true);
}

}  // namespace nolk
