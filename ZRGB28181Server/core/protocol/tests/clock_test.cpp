/*
 * Tests the time text reader and writer and the system clock. Parse pre-fills every field with -1
 * so a failed read can be seen leaving the fields alone, and ExpectFields compares all seven
 * fields at once. The cases fix which separators the reader accepts, the 30-character limit, and
 * that junk numbers read as 0. They also check that SetLocalTime refuses impossible dates and that
 * ZRLocalTimeToSeconds inverts localtime_r.
 */
#include <gtest/gtest.h>
#include <time.h>

#include "ZRGB28181Clock.h"

namespace {
ZRTimeFields Parse(const std::string& s, bool* ok) {
  // With -1 in every field, a failed parse can be seen not to write anything, as checked for the
  // year when the 'T' is missing.
  ZRTimeFields t{-1, -1, -1, -1, -1, -1, -1};
  *ok = ZRParseTimeText(s, &t);
  return t;
}
void ExpectFields(const ZRTimeFields& t, int y, int mo, int d, int h, int mi, int s, int ms) {
  EXPECT_EQ(t.year, y);
  EXPECT_EQ(t.month, mo);
  EXPECT_EQ(t.day, d);
  EXPECT_EQ(t.hour, h);
  EXPECT_EQ(t.minute, mi);
  EXPECT_EQ(t.second, s);
  EXPECT_EQ(t.millisecond, ms);
}
}  // namespace

TEST(TimeText, Format) {
  // Fields are zero-padded: month 6 becomes 06 and millisecond 42 becomes 042.
  EXPECT_EQ(ZRFormatTimeText({2014, 6, 5, 9, 7, 3, 42}), "2014-06-05T09:07:03.042");
  EXPECT_EQ(ZRFormatTimeText({1999, 12, 31, 23, 59, 59, 999}), "1999-12-31T23:59:59.999");
}

TEST(TimeText, ParsesTheDateHeaderForms) {
  bool ok;
  ExpectFields(Parse("2014-06-05T09:07:03.042", &ok), 2014, 6, 5, 9, 7, 3, 42);
  EXPECT_TRUE(ok);
  ExpectFields(Parse("2014-06-05T09:07:03", &ok), 2014, 6, 5, 9, 7, 3, 0);
  EXPECT_TRUE(ok);
  // Digits are read as written: ".5" is 5 milliseconds, not 500.
  ExpectFields(Parse("2014/6/5T9:7:3.5", &ok), 2014, 6, 5, 9, 7, 3, 5);
  EXPECT_TRUE(ok);
  // Each number is the decimal value of its text: junk reads as 0.
  ExpectFields(Parse("x-06-05Tab:07:03", &ok), 0, 6, 5, 0, 7, 3, 0);
  EXPECT_TRUE(ok);
  // With a '-' anywhere, '/' is not a separator.
  Parse("2014/06/05T09:07:03-1", &ok);
  EXPECT_FALSE(ok);
}

TEST(TimeText, MissingSeparatorsOrLongTextAreIgnored) {
  bool ok;
  ZRTimeFields t = Parse("2014-06-05 09:07:03", &ok);  // no 'T'
  EXPECT_FALSE(ok);
  EXPECT_EQ(t.year, -1);
  // Each of the next texts lacks a separator or one of the six fields.
  Parse("2014-06T09:07:03", &ok);
  EXPECT_FALSE(ok);
  Parse("2014-06-05T09-07", &ok);
  EXPECT_FALSE(ok);
  Parse("2014-06-05T09:07", &ok);
  EXPECT_FALSE(ok);
  Parse("Thu, 05 Jun 2014 09:07:03 GMT", &ok);  // RFC 1123 form
  EXPECT_FALSE(ok);
  Parse("", &ok);
  EXPECT_FALSE(ok);
  // 30 characters are read, 31 are not.
  std::string thirty = "2014-06-05T09:07:03.042" + std::string(7, '0');
  ASSERT_EQ(thirty.size(), 30u);
  Parse(thirty, &ok);
  EXPECT_TRUE(ok);
  Parse(thirty + "0", &ok);
  EXPECT_FALSE(ok);
}

TEST(SystemClock, LocalNowIsCurrent) {
  ZRClock* c = ZRGetSystemClock();
  ZRTimeFields t = c->LocalNow();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LE(t.millisecond, 999);
  EXPECT_GT(c->Now(), 1500000000);
  EXPECT_GE(c->MonotonicSeconds(), 0);
}

TEST(SystemClock, RefusesTimesThatAreNotTimes) {
  // Only invalid times: the test never sets the machine's clock.
  ZRClock* c = ZRGetSystemClock();
  // Each case has one field out of range: month, day in February, hour, year and millisecond.
  EXPECT_FALSE(c->SetLocalTime({2014, 13, 5, 9, 7, 3, 0}));
  EXPECT_FALSE(c->SetLocalTime({2014, 2, 30, 9, 7, 3, 0}));
  EXPECT_FALSE(c->SetLocalTime({2014, 6, 5, 24, 7, 3, 0}));
  EXPECT_FALSE(c->SetLocalTime({1960, 6, 5, 9, 7, 3, 0}));
  EXPECT_FALSE(c->SetLocalTime({2014, 6, 5, 9, 7, 3, 1000}));
}

TEST(TimeText, LocalTimeToSecondsRoundTrips) {
  // Each instant is broken into local fields and must convert back to itself, so
  // ZRLocalTimeToSeconds reads its fields as local time.
  for (time_t when : {time_t{1400000000}, time_t{1700000000}, time_t{86400 * 365}}) {
    tm lt{};
    localtime_r(&when, &lt);
    ZRTimeFields t{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                   lt.tm_min,         lt.tm_sec,     0};
    EXPECT_EQ(ZRLocalTimeToSeconds(t), static_cast<int64_t>(when));
  }
}
