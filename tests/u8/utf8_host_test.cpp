/*
 * Checks that a word that cannot become code page 932 raises a FatalError naming just the
 * unconvertible character, or the whole word when its UTF-8 is malformed.
 */
#include "u8/utf8_host.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace nolk::u8 {
namespace {

TEST(Utf8ToCp932, TextWordErrorsQuoteTheCharacterOrTheWord) {
  try {
    text_word_to_cp932("ab\xE2\x91\xA0\xF0\x9F\x98\x80");  // ① converts, 😀 does not
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_NOT_CP932);
    EXPECT_EQ(e.subject, "U+1F600 (\xF0\x9F\x98\x80)");
  }
  try {
    text_word_to_cp932("x\xFFy");
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_NOT_UTF8);
    EXPECT_EQ(e.subject, "x\xFFy");
  }
  EXPECT_EQ(text_word_to_cp932("①"), "\x87\x40");
}

}  // namespace
}  // namespace nolk::u8
