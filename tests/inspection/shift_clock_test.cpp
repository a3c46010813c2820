// The plant's shifts in a fixed time zone (TZ set here, POSIX rules, no zone files needed): the
// shift of a moment and when it began, across midnight, the new year and a change of summer time,
// and when a local day began.
#include "inspection/shift_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "inspection/utc_time.h"

namespace {

// Tokyo, no summer time; Berlin's rules, summer time from the last Sunday of March, 02:00.
constexpr const char* kTokyo = "JST-9";
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Summer time from 00:00 on the second Sunday of March, back from 01:00 to 00:00 in November.
constexpr const char* kMidnightChange = "CST5CDT,M3.2.0/0,M11.1.0/1";

class InZone {
 public:
  explicit InZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    if (was_.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", was_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string was_;
};

// "2027-01-03T20:59:00Z" as a moment.
std::chrono::system_clock::time_point Utc(int year, int month, int day, int hour, int minute) {
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  return std::chrono::system_clock::from_time_t(::timegm(&utc));
}

TEST(ShiftClock, AMomentsShiftBeganAtTheLastStartBeforeItEvenOnTheDayBefore) {
  std::string error;
  const std::optional<ShiftClock> shifts = ShiftClock::Parse("14:00,06:00,22:00", error);
  ASSERT_TRUE(shifts) << error;
  const struct {
    const char* zone;
    std::chrono::system_clock::time_point moment;
    const char* name;
    std::chrono::system_clock::time_point start;
  } cases[] = {
      // Tokyo is 9 hours ahead: 2027-01-04 05:59 there is 2027-01-03 20:59 UTC.
      {kTokyo, Utc(2027, 1, 3, 20, 59), "22:00", Utc(2027, 1, 3, 13, 0)},
      {kTokyo, Utc(2027, 1, 3, 21, 0), "06:00", Utc(2027, 1, 3, 21, 0)},
      {kTokyo, Utc(2027, 1, 4, 4, 59), "06:00", Utc(2027, 1, 3, 21, 0)},
      {kTokyo, Utc(2027, 1, 4, 13, 0), "22:00", Utc(2027, 1, 4, 13, 0)},
      // Just after midnight: the night shift of the day before.
      {kTokyo, Utc(2027, 1, 4, 15, 1), "22:00", Utc(2027, 1, 4, 13, 0)},
      // New year's night began in the old year.
      {kTokyo, Utc(2026, 12, 31, 16, 30), "22:00", Utc(2026, 12, 31, 13, 0)},
      // The night of the spring change: begun at 22:00 winter time, asked in summer time.
      {kBerlin, Utc(2027, 3, 28, 3, 0), "22:00", Utc(2027, 3, 27, 21, 0)},
      {kBerlin, Utc(2027, 3, 28, 4, 0), "06:00", Utc(2027, 3, 28, 4, 0)},
      // And of the autumn change, the other way.
      {kBerlin, Utc(2027, 10, 31, 3, 30), "22:00", Utc(2027, 10, 30, 20, 0)},
  };
  for (const auto& c : cases) {
    const InZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + UtcIsoTime(c.moment));
    const ShiftClock::Shift shift = shifts->ShiftAt(c.moment);
    EXPECT_EQ(shift.name, c.name);
    EXPECT_EQ(UtcIsoTime(shift.start), UtcIsoTime(c.start));
  }
}

// A start in the hour the clocks repeat began at its first reading, and one in the hour they skip
// began when the clocks passed it: never after the moment asked about.
TEST(ShiftClock, AShiftStartingInTheHourOfAChangeOfSummerTimeBeganBeforeTheMoment) {
  std::string error;
  const std::optional<ShiftClock> shifts = ShiftClock::Parse("06:00,14:00,22:00,02:30", error);
  ASSERT_TRUE(shifts) << error;
  const InZone zone(kBerlin);
  const struct {
    std::chrono::system_clock::time_point moment;
    const char* name;
    std::chrono::system_clock::time_point start;
  } cases[] = {
      // 2027-10-31: 02:00 to 03:00 summer time, then 02:00 to 03:00 again in winter time.
      {Utc(2027, 10, 31, 0, 45), "02:30", Utc(2027, 10, 31, 0, 30)},
      {Utc(2027, 10, 31, 1, 10), "02:30", Utc(2027, 10, 31, 0, 30)},
      {Utc(2027, 10, 31, 1, 45), "02:30", Utc(2027, 10, 31, 0, 30)},
      {Utc(2027, 10, 31, 0, 15), "22:00", Utc(2027, 10, 30, 20, 0)},
      // 2027-03-28: 02:00 winter time is 03:00 summer time; 02:30 was passed at the change.
      {Utc(2027, 3, 28, 1, 10), "02:30", Utc(2027, 3, 28, 1, 0)},
      {Utc(2027, 3, 28, 0, 59), "22:00", Utc(2027, 3, 27, 21, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UtcIsoTime(c.moment));
    const ShiftClock::Shift shift = shifts->ShiftAt(c.moment);
    EXPECT_EQ(shift.name, c.name);
    EXPECT_EQ(UtcIsoTime(shift.start), UtcIsoTime(c.start));
  }
}

TEST(ShiftClock, ADayBeginsAtLocalMidnight) {
  const struct {
    const char* zone;
    std::chrono::system_clock::time_point moment;
    std::chrono::system_clock::time_point start;
  } cases[] = {
      {kTokyo, Utc(2027, 1, 3, 15, 0), Utc(2027, 1, 3, 15, 0)},
      {kTokyo, Utc(2027, 1, 4, 14, 59), Utc(2027, 1, 3, 15, 0)},
      {kTokyo, Utc(2027, 1, 3, 14, 59), Utc(2027, 1, 2, 15, 0)},
      // A day of 23 hours begins at winter time's midnight.
      {kBerlin, Utc(2027, 3, 28, 21, 0), Utc(2027, 3, 27, 23, 0)},
      {kBerlin, Utc(2027, 10, 31, 22, 59), Utc(2027, 10, 30, 22, 0)},
      // Where the clocks change at midnight: a skipped one begins the day at the change, a
      // repeated one at its first reading.
      {kMidnightChange, Utc(2027, 3, 14, 12, 0), Utc(2027, 3, 14, 5, 0)},
      {kMidnightChange, Utc(2027, 11, 7, 4, 30), Utc(2027, 11, 7, 4, 0)},
      {kMidnightChange, Utc(2027, 11, 7, 5, 30), Utc(2027, 11, 7, 4, 0)},
  };
  for (const auto& c : cases) {
    const InZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + UtcIsoTime(c.moment));
    EXPECT_EQ(UtcIsoTime(ShiftClock::DayStartAt(c.moment)), UtcIsoTime(c.start));
  }
  // One shift a day is the day.
  std::string error;
  const InZone zone(kTokyo);
  EXPECT_EQ(UtcIsoTime(ShiftClock::Parse("00:00", error)->ShiftAt(Utc(2027, 1, 4, 1, 0)).start),
            UtcIsoTime(Utc(2027, 1, 3, 15, 0)));
}

TEST(ShiftClock, OnlyDistinctTimesOfTheDayAreShifts) {
  for (const auto& [text, why] : {std::pair{"06:00,", "shift: \"\" is not a time HH:MM (00:00 to 23:59)"},
                                  std::pair{"24:00", "shift: \"24:00\" is not a time HH:MM (00:00 to 23:59)"},
                                  std::pair{"6:00", "shift: \"6:00\" is not a time HH:MM (00:00 to 23:59)"},
                                  std::pair{"06:00,14:00,06:00", "shift: 06:00 is given twice"}}) {
    std::string error;
    EXPECT_FALSE(ShiftClock::Parse(text, error)) << text;
    EXPECT_EQ(error, why);
  }
}

}  // namespace
