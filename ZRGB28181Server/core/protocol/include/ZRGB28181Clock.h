// Time for the server core: the wall clock, the local time text of the
// "Date" header, its parser, and the setter used for time synchronisation
// with the upper platform. Tests pass their own clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ZRTimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class ZRClock {
 public:
  virtual ~ZRClock() = default;
  // Seconds since 1970.
  virtual int64_t Now() = 0;
  // The current local time, with milliseconds.
  virtual ZRTimeFields LocalNow() = 0;
  // Seconds of a clock that setting the time does not move (nonce ages).
  virtual int64_t MonotonicSeconds() = 0;
  // Sets the machine's clock to a local time; false when refused.
  virtual bool SetLocalTime(const ZRTimeFields& t) = 0;
};

// The real clock: time(), localtime_r, CLOCK_MONOTONIC and clock_settime.
class ZRSystemClock : public ZRClock {
 public:
  int64_t Now() override;
  ZRTimeFields LocalNow() override;
  int64_t MonotonicSeconds() override;
  bool SetLocalTime(const ZRTimeFields& t) override;
};

// The process-wide system clock.
ZRClock* ZRGetSystemClock();

// Seconds since 1970 of a local time (milliseconds ignored), daylight saving
// as the system decides (mktime with tm_isdst -1); -1 when mktime fails.
int64_t ZRLocalTimeToSeconds(const ZRTimeFields& t);

// "%04d-%02d-%02dT%02d:%02d:%02d.%03d", e.g. 2014-06-05T09:07:03.042.
std::string ZRFormatTimeText(const ZRTimeFields& t);

// Reads a time text: year up to the first '-' (or, when there is no '-', up to
// the first '/', which then separates the date), month up to the next
// separator, day up to 'T', hour up to ':', minute up to the next ':', then
// the seconds and, after a '.', the milliseconds. Each number is the decimal
// value of its text (atoi). False, leaving *out alone, when the text is longer
// than 30 characters or a separator is missing.
bool ZRParseTimeText(std::string_view text, ZRTimeFields* out);
