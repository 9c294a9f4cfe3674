/*
 * Implements the real clock on POSIX time calls, and converts between local time fields, seconds
 * and the "YYYY-MM-DDThh:mm:ss.mmm" text. SetLocalTime uses ZRLocalTimeToSeconds and then
 * localtime_r to refuse days the month lacks. ZRParseTimeText fills the ZRTimeFields that
 * ZRFormatTimeText prints.
 */
#include "ZRGB28181Clock.h"

#include <time.h>

#include <cstdio>

#include "ZRText.h"

int64_t ZRSystemClock::Now() { return static_cast<int64_t>(time(nullptr)); }

ZRTimeFields ZRSystemClock::LocalNow() {
  timespec ts;
  // Seconds and milliseconds come from one CLOCK_REALTIME reading, so the milliseconds belong to
  // the same second as the date fields.
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t sec = ts.tv_sec;
  tm lt;
  localtime_r(&sec, &lt);
  return {lt.tm_year + 1900,
          lt.tm_mon + 1,
          lt.tm_mday,
          lt.tm_hour,
          lt.tm_min,
          lt.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

int64_t ZRSystemClock::MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

bool ZRSystemClock::SetLocalTime(const ZRTimeFields& t) {
  // The checks SetLocalTime makes: a real calendar time.
  if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 ||
      t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 ||
      t.millisecond < 0 || t.millisecond > 999) {
    return false;
  }
  tm lt{};
  time_t sec = static_cast<time_t>(ZRLocalTimeToSeconds(t));
  // mktime gives -1 when the local time cannot be represented.
  if (sec == static_cast<time_t>(-1)) return false;
  localtime_r(&sec, &lt);
  // mktime normalises an overflowing day: 2014-02-30 becomes March 2, whose tm_mday of 2 differs
  // from 30, so the time is refused.
  if (lt.tm_mday != t.day) return false;  // a day the month does not have
  timespec ts{sec, static_cast<long>(t.millisecond) * 1000000L};
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

int64_t ZRLocalTimeToSeconds(const ZRTimeFields& t) {
  tm lt{};
  lt.tm_year = t.year - 1900;
  lt.tm_mon = t.month - 1;
  lt.tm_mday = t.day;
  lt.tm_hour = t.hour;
  lt.tm_min = t.minute;
  lt.tm_sec = t.second;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  lt.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&lt));
}

ZRClock* ZRGetSystemClock() {
  // A function-local static, so there is one instance for the process, constructed on the first
  // call.
  static ZRSystemClock clock;
  return &clock;
}

std::string ZRFormatTimeText(const ZRTimeFields& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

bool ZRParseTimeText(std::string_view text, ZRTimeFields* out) {
  if (text.size() > 30) return false;
  constexpr size_t npos = std::string_view::npos;
  char sep = '-';
  // A text without any '-', such as 2014/06/05T09:07:03, uses '/' between year, month and day.
  if (text.find('-') == npos) sep = '/';
  size_t y = text.find(sep);
  if (y == npos) return false;
  size_t m = text.find(sep, y + 1);
  if (m == npos) return false;
  size_t d = text.find('T', m + 1);
  if (d == npos) return false;
  size_t h = text.find(':', d + 1);
  if (h == npos) return false;
  size_t mi = text.find(':', h + 1);
  if (mi == npos) return false;
  std::string_view rest = text.substr(mi + 1);
  ZRTimeFields t;
  t.year = ZRDecimalValue(text.substr(0, y));
  t.month = ZRDecimalValue(text.substr(y + 1, m - y - 1));
  t.day = ZRDecimalValue(text.substr(m + 1, d - m - 1));
  t.hour = ZRDecimalValue(text.substr(d + 1, h - d - 1));
  t.minute = ZRDecimalValue(text.substr(h + 1, mi - h - 1));
  size_t dot = rest.find('.');
  // Without a '.', dot is npos, so the whole rest is the seconds and the milliseconds stay 0. For
  // example, "03.042" gives 3 seconds and the text "042" for the milliseconds.
  t.second = ZRDecimalValue(rest.substr(0, dot));
  t.millisecond = dot == npos ? 0 : ZRDecimalValue(rest.substr(dot + 1));
  *out = t;
  return true;
}
