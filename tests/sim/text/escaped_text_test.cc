// Text made safe for a terminal: control characters escaped as the JSON
// output escapes them, bytes that are not UTF-8 as U+FFFD, everything else
// kept.
#include "sim/text/escaped_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kova {
namespace text {
namespace {

// A string as the JSON output writes it, without its quotes.
std::string JsonEscaped(const std::string& text) {
  const std::string dumped = nlohmann::ordered_json(text).dump(
      -1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
  return dumped.substr(1, dumped.size() - 2);
}

// Every C0 control is escaped as JSON escapes it.
TEST(EscapedTextTest, ControlCharactersAsJsonEscapesThem) {
  for (int c = 0; c < 0x20; ++c) {
    const std::string text(1, static_cast<char>(c));
    EXPECT_EQ(EscapedText(text), JsonEscaped(text)) << c;
    EXPECT_FALSE(IsPrintable(text)) << c;
  }
}

TEST(EscapedTextTest, WhatIsEscapedAndWhatIsKept) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"display on", "display on"},
      {"\x1b[2J", "\\u001b[2J"},                                  // a terminal's clear screen
      {std::string("a\0b", 3), "a\\u0000b"},                      // a NUL ends nothing
      {"\x7f", "\\u007f"},                                        // DEL
      {"\xc2\x80 \xc2\x9b \xc2\x9f", "\\u0080 \\u009b \\u009f"},  // C1 controls
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\\u001b \\n \"", "\\u001b \\n \""},      // backslashes and quotes as written
      {"\xff", "\xef\xbf\xbd"},                  // not UTF-8
      {"\x9b", "\xef\xbf\xbd"},                  // a lone continuation byte (8-bit CSI)
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // cut short
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapedText(c.text), c.shown) << c.text;
    EXPECT_EQ(IsPrintable(c.text), c.text == c.shown) << c.text;
  }
}

}  // namespace
}  // namespace text
}  // namespace kova
