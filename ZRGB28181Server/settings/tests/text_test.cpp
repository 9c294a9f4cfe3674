/*
 * Unit tests of the ZRText helpers, with edge cases for signs, empty input, clamping, malformed
 * UTF-8 and cuts inside a multi-byte character.
 */
#include <gtest/gtest.h>

#include "ZRText.h"

TEST(Text, LeadingDecimal) {
  EXPECT_EQ(ZRLeadingDecimal("5060"), 5060);
  EXPECT_EQ(ZRLeadingDecimal("5060abc"), 5060);
  EXPECT_EQ(ZRLeadingDecimal("  -12x"), -12);
  EXPECT_EQ(ZRLeadingDecimal("+7"), 7);
  EXPECT_EQ(ZRLeadingDecimal("abc"), std::nullopt);
  EXPECT_EQ(ZRLeadingDecimal(""), std::nullopt);
  EXPECT_EQ(ZRLeadingDecimal("-"), std::nullopt);
  // Twenty nines pass INT_MAX, so the result clamps to it rather than wrapping.
  EXPECT_EQ(ZRLeadingDecimal("99999999999999999999"), 2147483647);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  EXPECT_EQ(ZRLeadingDecimal("-99999999999999999999"), -2147483647 - 1);
  // ZRDecimalValue gives 0 where there is no leading digit, and leading zeros are ignored.
  EXPECT_EQ(ZRDecimalValue("x1"), 0);
  EXPECT_EQ(ZRDecimalValue("042"), 42);
}

TEST(Text, Utf8) {
  EXPECT_TRUE(ZRIsValidUtf8("plain"));
  EXPECT_TRUE(ZRIsValidUtf8("本地服务器"));
  EXPECT_FALSE(ZRIsValidUtf8("\xB1\xBE\xB5\xD8"));  // GBK of 本地
  EXPECT_FALSE(ZRIsValidUtf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(ZRIsValidUtf8("\xE6\x9C"));          // cut short
  EXPECT_FALSE(ZRIsValidUtf8("\xED\xA0\x80"));      // surrogate
}

TEST(Text, CutUtf8NeverSplitsACharacter) {
  EXPECT_EQ(ZRCutUtf8("abcdef", 3), "abc");
  EXPECT_EQ(ZRCutUtf8("ab", 3), "ab");
  // "本" is three bytes: a cut after four bytes keeps "a本", after three only "a".
  EXPECT_EQ(ZRCutUtf8("a本b", 4), "a本");
  EXPECT_EQ(ZRCutUtf8("a本b", 3), "a");
}

TEST(Text, EqualsNoCase) {
  EXPECT_TRUE(ZREqualsNoCase("Expires", "expires"));
  EXPECT_FALSE(ZREqualsNoCase("Expires", "expire"));
  // Non-ASCII bytes match only byte for byte.
  EXPECT_TRUE(ZREqualsNoCase("系统", "系统"));
}
