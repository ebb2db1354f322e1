// nolk-u8's side of the output: the writer that turns code page 932 text into
// UTF-8 on its way out, and the form in which names held in UTF-8 show in
// code page 932 text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/output_stream.h"

namespace nolk {

// Shows UTF-8 names in code page 932: a character that code page 932 lacks,
// or a byte that is not UTF-8, becomes '?' (as the system's own converter
// shows it).
class Cp932Names : public NameForm {
 public:
  void convert(std::string_view name, std::string& out) const override;
};

// Decodes code page 932 bytes as they are written, into UTF-8. A code that
// is not a code page 932 character becomes U+FFFD, and a byte that cannot
// continue a two-byte code is decoded again on its own, so nothing after a
// broken code is lost. A CR LF pair becomes LF. A lead byte or a CR at the
// end of one write waits for the next.
class Utf8Output : public TextFilter {
 public:
  // `wide_steps`: the 64-byte register steps where the processor has them
  // (they write the same bytes as the narrower ones).
  explicit Utf8Output(bool wide_steps = true) : wide_steps_(wide_steps) {}
  void convert(std::string_view text, std::string& out) override;
  char* convert_to(std::string_view text, char* room) override;
  void finish(std::string& out) override;
  std::unique_ptr<TextFilter> fresh() const override { return std::make_unique<Utf8Output>(wide_steps_); }
  void foreign(char32_t c, std::string& out) override;

 private:
  int lead_ = -1;       // a lead byte waiting for its trail byte
  bool cr_ = false;     // a CR waiting to see whether LF follows
  bool wide_steps_;
};

}  // namespace nolk
