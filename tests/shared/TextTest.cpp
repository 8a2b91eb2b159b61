/*
 * Checks the text helpers on literal bytes: the validation and repair of UTF-8, the test for plain
 * file names, and excerpts that cut long text and count what they leave out.
 */
#include <gtest/gtest.h>

#include "shared/Text.h"

namespace {

using namespace std::string_literals;

TEST(Text, Utf8IsCheckedOrMadeValid) {
  EXPECT_TRUE(shared::isUtf8("plain"));
  EXPECT_TRUE(shared::isUtf8("caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_FALSE(shared::isUtf8("caf\xc3"));
  EXPECT_FALSE(shared::isUtf8("\xff\xfe"));
  EXPECT_FALSE(shared::isUtf8("\xed\xa0\x80"));          // a lone surrogate
  for (const std::size_t at : {0, 7, 15, 16, 31, 40}) {  // the bytes are looked at sixteen at a time
    std::string text(41, 'a');
    EXPECT_TRUE(shared::isUtf8(text));
    // No UTF-8 text holds this byte. Positions 15, 16 and 31 lie at the edges of blocks, and 40 in
    // the tail of nine.
    text[at] = '\xff';
    EXPECT_FALSE(shared::isUtf8(text)) << at;
  }
  // The length keeps the NUL from ending the text, and the split literal keeps the c out of the
  // hex escape.
  EXPECT_EQ(shared::asValidUtf8(std::string("a\0b\xff"
                                            "c\xc3\xa9",
                                            7)),
            "a?b?c\xc3\xa9");
}

TEST(Text, APlainNameCannotLeaveItsFolder) {
  for (const auto& name : {"plugin"s, "..hidden"s, "a b.c"s})
    EXPECT_TRUE(shared::isPlainName(name)) << name;
  // The suffix keeps the NUL and what follows it; a C string would end at the dots.
  for (const auto& name : {""s, "."s, ".."s, "a/b"s, "/"s, "a\\b"s, "..\0x"s})
    EXPECT_FALSE(shared::isPlainName(name)) << name;
}

TEST(Text, AnExcerptKeepsAKilobyteAndCountsTheRest) {
  const std::string kilobyte(1024, 'a');
  const std::string euro = "\xe2\x82\xac";
  // In the fifth case 1022 + 3 + 1 bytes would be cut inside the euro sign, so the cut moves back
  // to 1022 and leaves 4.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {kilobyte, kilobyte},
      {kilobyte + "b", kilobyte + "... (1 more bytes)"},
      {kilobyte + std::string(10000000, 'b'), kilobyte + "... (10000000 more bytes)"},
      {kilobyte.substr(2) + euro + ".", kilobyte.substr(2) + "... (4 more bytes)"},  // not a third of the character
      {kilobyte.substr(3) + euro, kilobyte.substr(3) + euro},
  };
  for (const auto& [text, logged] : cases)
    EXPECT_EQ(shared::concat(shared::excerpt(text)), logged) << text.size();
}

TEST(Text, ARequestsExcerptKeepsAFewHundredBytes) {
  const std::string target = "/rest/" + std::string(8000, 'x');
  // 6 + 8000 bytes less the 200 kept leave 7806.
  EXPECT_EQ(shared::concat(shared::requestExcerpt(target)), target.substr(0, 200) + "... (7806 more bytes)");
  EXPECT_EQ(shared::concat(shared::requestExcerpt("/rest/page")), "/rest/page");
}

}  // namespace
