// nolk on Windows: the command line arrives in UTF-16. The words the option
// scan takes as text (the pattern, -re expressions, the -K c characters)
// become code page 932, as a Japanese console types them; names stay in
// UTF-8, so that every file can be opened, and are shown in code page 932.
#include "driver/driver.h"
#include "input/cp932_unicode.h"
#include "u8/utf8_output.h"
#include "platform/host.h"
#include "u8/utf8_host.h"

namespace {

std::unique_ptr<nolk::TextFilter> cp932_to_utf8() { return std::make_unique<nolk::Utf8Output>(); }

class Cp932Host : public nolk::SystemHost {
 public:
  explicit Cp932Host(const char* argv0) : SystemHost(argv0) { set_cp932_streams(&cp932_to_utf8, &names_); }
  const char* text_word(const char* word) override {
    words_.push_back(nolk::u8::text_word_to_cp932(word));
    return words_.back().c_str();
  }

 private:
  nolk::Cp932Names names_;
  std::list<std::string> words_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  nolk::WideArguments args(argc, argv);
  Cp932Host host(args.program());
  return nolk::run_process(args.count(), args.words(), host);
}
