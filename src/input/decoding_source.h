// Inputs stored in another encoding than code page 932 (EUC-JP, ISO-2022-JP,
// UTF-8, UTF-16): a byte source that presents them decoded, as code page 932
// text, to the reader, both engines and the printers, which do not change.
//
// The view. Each stored character that code page 932 has is its code page
// 932 bytes, one or two. What it has not is marked with NUL bytes, which
// appear nowhere else in the view (stored NUL characters are marked too):
//
//   00 01 00 p1 00 p2 00 p3   a character that code page 932 lacks, p1..p3
//                             its code point in three pieces of 7 bits, each
//                             + 0x40 (0x40..0xBF): an invalid sequence is
//                             U+FFFD
//   00 02                     a stored NUL character
//   00 03 00 p1 00 p2 00 p3   before the code page 932 bytes of a character
//                             that code page 932 reads as another one (U+301C
//                             WAVE DASH is 0x8160, which it reads as U+FF5E):
//                             the stored code point, for the output
//
// The view's reader (view_lookup) reads 00 01 as one character, the code
// kForeignCode, and 00 02, 00 03 and each 00 p as nothing. kForeignCode equals no
// pattern character (a pattern's codes are single bytes or begin with a lead
// byte), no fold changes it, and no entry of the equivalence table can name
// any of these units: no source holds a NUL byte. So a character that code
// page 932 lacks, or an invalid sequence, is one character that matches
// nothing, is not deleted as a space and cannot be replaced, while a stored
// NUL delivers nothing, as it does in code page 932 text. The pieces are
// never 0x0A or 0x0D, so line ends are found as in stored text.
//
// Offsets of the view are its own: they begin at the stored start offset and
// count view bytes. A map of checkpoints (each a view offset, the stored
// offset of the same character boundary and the decoder's state there)
// leads a read at any view offset back to where the stored bytes are decoded
// again; the printers write the view, which holds every stored character.
// A read where the decoding stands is decoded straight into the reader's
// buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "input/encoding.h"
#include "input/equiv_table.h"
#include "platform/input_stream.h"
#include "platform/output_stream.h"

namespace nolk {

inline constexpr uint8_t kViewMark = 0x00;
inline constexpr uint8_t kViewForeign = 0x01;
inline constexpr uint8_t kViewNul = 0x02;
inline constexpr uint8_t kViewStored = 0x03;
inline constexpr size_t kViewForeignBytes = 8;
inline constexpr uint8_t kViewPieceFirst = 0x40;
inline constexpr uint8_t kViewPieceLast = 0xBF;
// What the view's reader delivers for a character that code page 932 lacks.
inline constexpr int32_t kForeignCode = 0x0100;

// The equivalence table's lookup for views: the table's entries, and the
// units of the marks above.
EquivLookup view_lookup(const EquivTable& table);

// The decoder's state between two characters.
struct DecodeState {
  uint8_t shift = 0;        // ISO-2022-JP: the set in force
  bool at_start = true;     // a byte order mark may still come
  bool vectors = true;      // vector steps allowed (they give the same view)
  bool wide = true;         // and 64 bytes wide where the processor has them
};

// Decodes whole characters from stored[0, n) into the view, appended to
// `view`; returns the stored bytes used. A sequence that may go on past n is
// left unless `at_end` (the stored bytes end at n), when it is invalid. Only
// a byte order mark at the start of the input is dropped.
size_t decode_to_view(Encoding e, DecodeState& state, const uint8_t* stored, size_t n, bool at_end,
                      std::string& view);

// The same into out, which has room for view_bytes_at_most(n) bytes;
// `written` is set to the view bytes written.
size_t decode_into(Encoding e, DecodeState& state, const uint8_t* stored, size_t n, bool at_end, uint8_t* out,
                   size_t& written);
// The most view bytes n stored bytes decode to.
constexpr size_t view_bytes_at_most(size_t n) { return n * kViewForeignBytes + kViewForeignBytes; }

// The code point of the character that a foreign mark at view[0..8) stands
// for (U+FFFD for an invalid sequence), or that a stored mark keeps.
char32_t foreign_code_point(const uint8_t* mark);

// Where a decoder may begin afresh at or after stored[p] (p < n), as if the
// text before it were all there is: the view of stored[0, n) is the view of
// stored[0, cut) then that of stored[cut, n) from a fresh state. n when
// there is no such place before n. ISO-2022-JP has none (its set carries
// across), nor has code page 932 (not decoded).
size_t fresh_cut(Encoding e, const uint8_t* stored, size_t n, size_t p);
constexpr bool has_fresh_cuts(Encoding e) { return e != Encoding::kIso2022Jp && e != Encoding::kCp932; }

// What a search can use of a view, so that a DecodingSource may pass over
// stored text that cannot hold an occurrence without decoding it. An
// occurrence is a stretch of the view made only of characters the search
// can use (forms of the pattern's characters, characters it deletes or
// passes over, line ends), and it holds a form of the anchor, one pattern
// character the search must meet. Any other character breaks a stretch. So
// only the stored text from the line of the breaker before each anchor form
// to the line of the breaker after it need be decoded; in between, the view
// holds a foreign mark and every CR, so that lines are counted as in the
// whole view (under -L, where an LF after another character ends a line
// too, a mark for each run of characters other than CR and LF, and those
// bytes where they are), or, where no line number is written, one mark and
// the last line end.
struct ViewSkip {
  // A bit for each view character (its code page 932 code, a single byte
  // below 0x100; 0 for a stored NUL) that an occurrence may hold.
  std::vector<uint64_t> usable_codes = std::vector<uint64_t>(0x10000 / 64);
  // The codes of the characters that may deliver the anchor.
  std::vector<uint16_t> anchor_codes;
  // Line feeds end lines too (-L): stretches are widened to them as to CR.
  bool lf_ends_lines = false;
  // Every line end is counted where text is passed over, for line
  // numbers; else only the last one of each stretch passed over is kept,
  // which keeps the lines around it apart.
  bool line_numbers = true;

  // Made by prepare_view_skip from the above, for every input of a run:
  // each character of the Basic Multilingual Plane an occurrence may hold,
  // and the anchor's forms in UTF-8 (at most kMostForms) and as UTF-16
  // units (their code points, as many).
  std::vector<uint64_t> usable_bmp;
  struct Form {
    uint8_t bytes[4];
    uint8_t length;
  };
  std::vector<Form> utf8_forms;
  std::vector<uint16_t> utf16_units;
  static constexpr size_t kMostForms = 32;
  // EUC-JP: a bit for each character an occurrence may hold, by its bytes
  // (one: the byte; two: the first << 8 | the second), and for each JIS X
  // 0212 character (after SS3, at (row - 1) * 94 + cell - 1); the anchor's
  // forms, when there are at most kMostForms (else EUC-JP is decoded whole).
  std::vector<uint64_t> euc_usable;
  std::vector<uint64_t> euc_ss3_usable;
  std::vector<Form> euc_forms;
  bool euc_forms_fit = false;
  bool usable(uint16_t code) const { return (usable_codes[code >> 6] >> (code & 63)) & 1; }
  bool usable_char(char32_t c) const { return c < 0x10000 && ((usable_bmp[c >> 6] >> (c & 63)) & 1); }
  // Whether stored text in that encoding may be passed over.
  bool passes(Encoding e) const {
    return e == Encoding::kUtf8 || e == Encoding::kUtf16Le || e == Encoding::kUtf16Be ||
           (e == Encoding::kEucJp && euc_forms_fit);
  }
};

// Fills the derived fields of `skip`; false when the anchor has too many
// forms for the scan to be worth it.
bool prepare_view_skip(ViewSkip& skip);

class DecodePool;

class DecodingSource : public ByteSource {
 public:
  DecodingSource(ByteSource& raw, Encoding encoding);
  long read_at(int64_t offset, uint8_t* buf, size_t n) override;
  int64_t start_offset() const override { return start_; }
  void release_before(int64_t offset) override;
  std::string error_reason() const override { return raw_.error_reason(); }
  std::optional<FileId> file_id() const override { return raw_.file_id(); }
  // The view's size is not known before it is decoded.
  int64_t size_when_opened() const override { return -1; }
  // Decodes from the checkpoint at or before `offset` (or from where the
  // last call stopped, when that is nearer) one character at a time up to
  // it: rising calls (a line's first byte, its occurrences, the next line)
  // decode each stretch once. -1 when the view there has been let go or
  // cannot be read.
  int64_t stored_offset(int64_t offset, bool past_silent) override;

  ~DecodingSource() override;
  DecodingSource(const DecodingSource&) = delete;
  DecodingSource& operator=(const DecodingSource&) = delete;

  // How much stored text each checkpoint covers (tests set it low).
  static constexpr size_t kChunkBytes = 64 * 1024;
  void set_chunk_bytes(size_t n) { chunk_ = n; }
  // The threads that may decode at once (this one among them). A file of an
  // encoding whose text can be cut where decoding begins afresh (see
  // fresh_cut) is then decoded several chunks at a time, one a thread.
  static constexpr unsigned kMostThreads = 4;
  void set_threads(unsigned n) { threads_ = std::clamp(n, 1u, kMostThreads); }
  // Passes over stored text that cannot hold an occurrence of the search
  // `skip` describes (it must outlive the source), where the encoding and
  // the input allow it: UTF-8, UTF-16 or EUC-JP (ViewSkip::passes) in a
  // file of at least a chunk.
  void set_skip(const ViewSkip* skip) { skip_ = skip; }

 private:
  struct Checkpoint {
    int64_t view;
    int64_t stored;
    DecodeState state;
    // Passing over (set_skip): the chunk from here to the next checkpoint
    // is the pieces from this index (among all, counting those released) to
    // the next checkpoint's; none for a chunk decoded whole.
    size_t piece = 0;
  };
  // Decodes the next chunk after the last checkpoint; false at the end of
  // the stored data, or on a read error (error_ set).
  bool decode_next();
  // Decodes the chunks after the last checkpoint straight into buf (n bytes
  // of room, at least kDirectRoom) while their view fits; returns the view
  // bytes written, 0 when not even the first character fits or on an error.
  size_t decode_direct(uint8_t* buf, size_t n);
  static constexpr size_t kDirectRoom = 16 * kViewForeignBytes;
  // Decodes the next chunks at once on the helper threads, which then go on
  // with the chunks after them while this thread reads these; false when it
  // decoded nothing (the stored bytes give fewer than two chunks, or a read
  // error, error_ set).
  bool decode_batch();
  // The stored bytes of one batch: four chunks for each helper.
  size_t batch_bytes() const { return 4 * chunk_ * (size_t{threads_} - 1); }
  // Whether decode_batch serves: helper threads allowed, an encoding with
  // cuts, a file (a pipe gives what has come, one chunk at a time) of at
  // least a batch (a smaller one is not worth the threads).
  bool batches() {
    return threads_ > 1 && has_fresh_cuts(encoding_) && !skipping() &&
           raw_.size_when_opened() >= start_ + static_cast<int64_t>(batch_bytes());
  }
  struct Batch;
  // Reads the stored bytes of the chunks from `from` on into b and cuts
  // them; false when they give fewer than two, or on a read error.
  bool prepare(Batch& b, const Checkpoint& from);
  void start(Batch& b);
  // Makes chunk i (from checkpoint i to i + 1) the decoded one.
  bool load(size_t i);
  // Reads stored bytes [from, from + want) into stored_, as many as there are.
  bool read_stored(int64_t from, size_t want, bool& at_end);
  // The same into `into`; false on a read error (error_ not set).
  bool read_into(std::vector<uint8_t, UninitializedAllocator<uint8_t>>& into, int64_t from, size_t want,
                 bool& at_end);
  // Room in view_ for the view of that many stored bytes.
  void reserve_view(size_t stored_bytes);

  // A character boundary of the view within chunk `chunk` (an index as in
  // loaded_), for stored_offset.
  struct Cursor {
    size_t chunk = SIZE_MAX;
    int64_t view = 0;
    int64_t stored = 0;
    DecodeState state;
  };
  // The next character after c (a stored step that gives no view bytes
  // counts as one): its stored bytes and view bytes; 0 stored bytes at the
  // end of the chunk.
  struct Step {
    size_t stored = 0;
    size_t view = 0;
    DecodeState state;
  };
  Step next_char(const Cursor& c, const uint8_t* s, size_t left, bool chunk_ends);
  // The stored bytes of chunk i, read into cursor_bytes_; false on a read
  // error.
  bool read_cursor_chunk(size_t i);

  ByteSource& raw_;
  Encoding encoding_;
  int64_t start_;
  size_t chunk_ = kChunkBytes;
  // Checkpoints in order; the last one is where decoding goes on (its
  // chunk is not decoded yet) unless ended_.
  std::deque<Checkpoint> points_;
  bool ended_ = false;
  bool error_ = false;
  // The decoded chunk: its index among points_ (counting those released,
  // see dropped_), and its view bytes.
  size_t loaded_ = SIZE_MAX;
  std::unique_ptr<uint8_t[]> view_;
  size_t view_capacity_ = 0;
  size_t view_len_ = 0;
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> stored_;
  size_t dropped_ = 0;  // checkpoints released from the front of points_
  // Chunks decoded besides the loaded one (by decode_batch, or loaded
  // before), each with its index (SIZE_MAX: none); load() takes them.
  struct Decoded {
    size_t index = SIZE_MAX;
    std::unique_ptr<uint8_t[]> view;
    size_t capacity = 0;
    size_t len = 0;
  };
  std::vector<Decoded> decoded_;
  // The chunks the helpers decode ahead (or have decoded): from checkpoint
  // `from`, stored[cuts[k], cuts[k + 1]) into views[k].
  struct Batch {
    Checkpoint from{};
    bool at_end = false;
    bool started = false;  // handed to the helpers, not yet finished
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> stored;
    std::vector<size_t> cuts;
    std::vector<size_t> used;
    std::vector<DecodeState> states;
    std::vector<Decoded> views;
  };
  Batch ahead_;
  // stored_offset's places: where the last call stopped, and the last one
  // before stored bytes that give no text (a line's first byte), and the
  // stored bytes of the chunk they lie in.
  Cursor near_;
  Cursor line_;
  size_t cursor_chunk_ = SIZE_MAX;
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> cursor_bytes_;
  std::string step_view_;
  std::string step_check_;
  // The view of a piece that stored_offset passes over whole.
  static constexpr size_t kLongestPiece = 1024;
  std::unique_ptr<uint8_t[]> piece_view_;
  unsigned threads_ = 1;
  std::unique_ptr<DecodePool> pool_;

  // Passing over stored text (set_skip).
  bool skipping();
  // The stored bytes one look for anchor forms reaches (a line or two
  // however small the chunks are).
  size_t skip_reach() const { return std::max<size_t>(4 * chunk_, 1024); }
  // More anchor forms than this in the first reach of an input: it is
  // decoded whole.
  static constexpr size_t kDenseForms = 128;
  // The next chunk after the last checkpoint when passing over: decoded
  // where an occurrence may lie, else passed over; false as decode_next.
  // `Text` is what the encoding's stored text gives the walks below.
  bool skip_next();
  template <class Text>
  bool skip_next_as(const Text& text);
  // Holds the stored bytes [front, upto) in scan_ (fewer at the end of the
  // data); false on a read error (error_ set).
  bool scan_fill(int64_t front, int64_t upto);
  // Runs the search for the end of the region until it is known or lies at
  // or past `target`; false on a read error.
  template <class Text>
  bool walk_region(const Text& text, int64_t front, int64_t target);
  // The next piece from `front`: the stored bytes [front, end) passed over
  // (`passed`) or decoded (`whole`: as the end of the data, no character
  // goes on past them); false on a read error or at the end of the data.
  template <class Text>
  bool skip_step(const Text& text, int64_t front, int64_t& end, bool& passed, bool& whole);
  // Room in view_ for `need` bytes, keeping those it holds.
  void grow_view(size_t need);
  // The view of chunk i (with pieces) from its stored bytes into view_.
  void render_pieces(size_t i, const uint8_t* stored);
  const ViewSkip* skip_ = nullptr;
  int skip_state_ = -1;  // -1 undecided, 0 off, 1 on
  struct Scan {
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> bytes;
    size_t first = 0;  // bytes[first] is the stored byte at `from`
    int64_t from = 0;
    bool at_end = false;  // the bytes reach the end of the stored data
    // Where the source beneath holds the stored bytes in memory (a mapped
    // file), they are scanned there: from `place` (the byte at `from`) to
    // `place_end`, and `bytes` holds none.
    const uint8_t* place = nullptr;
    int64_t place_end = 0;
    const uint8_t* at(int64_t p) const {
      return (place ? place : bytes.data() + first) + static_cast<size_t>(p - from);
    }
    int64_t end() const { return place ? place_end : from + static_cast<int64_t>(bytes.size() - first); }
  };
  Scan scan_;
  // The region being decoded: the stored bytes before `known` belong to it;
  // its end is looked for from `walk`, first the breaker after an anchor
  // form (`to_breaker`), then the line end after that breaker; `done` once
  // the region ends at `known`.
  struct Region {
    bool open = false;
    bool to_breaker = false;
    bool done = false;
    int64_t walk = 0;
    int64_t known = 0;
  };
  Region region_;
  // The region found by the look that passed over the text before it:
  // where it begins (-1: none) and its anchor form's end.
  int64_t next_region_ = -1;
  int64_t next_form_end_ = 0;
  // A piece of a chunk: stored text passed over or decoded, up to these
  // offsets.
  struct Piece {
    int64_t stored_end;
    int64_t view_end;
    bool passed;
  };
  std::deque<Piece> pieces_;
  size_t pieces_dropped_ = 0;
  // Where stored_offset found the piece that held the offset it was asked.
  size_t piece_hint_ = 0;
  bool has_pieces(size_t k) const { return points_[k + 1].piece > points_[k].piece; }
};

// An output filter for the lines of a view: text passes to the stream's own
// filter (or as it is when there is none), a foreign mark becomes the
// character itself where the filter writes Unicode (TextFilter::foreign),
// else 〓 (0x81AC), and a NUL mark a NUL; after a stored mark, the next
// character (past the colour's escapes) is written as the stored one where
// the filter writes Unicode. Holds back a mark or a character split across
// two writes.
class ViewOutput : public TextFilter {
 public:
  explicit ViewOutput(TextFilter* inner) : inner_(inner) {}
  void convert(std::string_view text, std::string& out) override;
  void finish(std::string& out) override;

 private:
  void convert_view(std::string_view text, std::string& out);
  void pass(std::string_view text, std::string& out);
  // Passes the text up to the character a stored mark stands before; false
  // when the text ends first (what is left is held back).
  bool pass_to_stored(std::string_view text, size_t& i, std::string& out);
  TextFilter* inner_;
  std::string held_;
  char32_t stored_ = 0;  // a stored mark's code point waits for its character
};

}  // namespace nolk
