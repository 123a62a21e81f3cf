// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/zonevariable.h"
#include "track/timeshift.h"

namespace {

// A test name from a zone id.
std::string NameOf(std::string zone) {
  for (char& c : zone)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return zone;
}

auto Fields(const TSystemTime& t) { return std::make_tuple(t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute); }

struct TRecordCase {
  const char* Zone;
  int Bias, DaylightBias;
  std::tuple<int, int, int, int, int> Daylight, Standard;  // month, week, weekday, hour, minute
};

class SystemZoneRulesTest : public testing::TestWithParam<TRecordCase> {};

TEST_P(SystemZoneRulesTest, FillsTheRecordFromTz) {
  const TRecordCase& c = GetParam();
  const TZoneVariable tz(c.Zone);
  CaptureSystemZone();
  const TTimeZoneInformation zone = SystemZone;
  SystemZone = {};
  EXPECT_EQ(zone.Bias, c.Bias);
  EXPECT_EQ(zone.StandardBias, 0);
  EXPECT_EQ(zone.DaylightBias, c.DaylightBias);
  EXPECT_EQ(zone.StandardDate.wYear, 0);
  const auto [dm, dw, dd, dh, dmin] = Fields(zone.DaylightDate);
  const auto [sm, sw, sd, sh, smin] = Fields(zone.StandardDate);
  EXPECT_EQ(std::make_tuple(int(dm), int(dw), int(dd), int(dh), int(dmin)), c.Daylight);
  EXPECT_EQ(std::make_tuple(int(sm), int(sw), int(sd), int(sh), int(smin)), c.Standard);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, SystemZoneRulesTest,
    testing::Values(TRecordCase{"Europe/Berlin", -60, -60, {3, 5, 0, 2, 0}, {10, 5, 0, 3, 0}},
                    TRecordCase{"America/New_York", 300, -60, {3, 2, 0, 2, 0}, {11, 1, 0, 2, 0}},
                    TRecordCase{"Australia/Sydney", -600, -60, {10, 1, 0, 2, 0}, {4, 1, 0, 3, 0}},
                    TRecordCase{"Asia/Kolkata", -330, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
                    TRecordCase{"UTC", 0, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
                    TRecordCase{"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, {3, 5, 0, 2, 0}, {10, 5, 0, 3, 0}}),
    [](const testing::TestParamInfo<TRecordCase>& info) { return NameOf(info.param.Zone); });

TEST(SystemZoneRules, UnknownZoneLeavesTheRecordEmpty) {
  const TZoneVariable tz("Nowhere/Atlantis");
  const TTimeZoneInformation zone = SystemZoneRules();
  EXPECT_EQ(zone.Bias, 0);
  EXPECT_EQ(zone.DaylightDate.wMonth, 0);
}

TEST(SystemZoneRules, SeesTzChangedWhileRunning) {
  TTimeZoneInformation first, second;
  {
    const TZoneVariable tz("Asia/Kolkata");
    first = SystemZoneRules();
  }
  {
    const TZoneVariable tz("America/New_York");
    second = SystemZoneRules();
  }
  EXPECT_EQ(first.Bias, -330);
  EXPECT_EQ(second.Bias, 300);
}

TDateTime FromQt(const QDateTime& t) {
  const QDate d = t.date();
  const QTime c = t.time();
  return EncodeDateTime(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second());
}

// UtcToLocal by the captured rules agrees with the system zone's own conversion over the
// whole current year, the minutes on both sides of every change included.
class LocalTimeAgreesTest : public testing::TestWithParam<const char*> {};

TEST_P(LocalTimeAgreesTest, EveryHourAndEveryChange) {
  const TZoneVariable tz(GetParam());
  const TTimeZoneInformation rules = SystemZoneRules();
  const QTimeZone zone{QByteArray(GetParam())};
  ASSERT_TRUE(zone.isValid());
  const int year = QDateTime::currentDateTimeUtc().date().year();
  const QDateTime start(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
  const QDateTime end(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC);

  std::vector<QDateTime> moments;
  for (QDateTime t = start; t < end; t = t.addSecs(3600)) moments.push_back(t);
  for (const QTimeZone::OffsetData& change : zone.transitions(start, end))
    for (int seconds : {-61, -60, -1, 0, 1, 60})
      moments.push_back(change.atUtc.addSecs(seconds));

  int mismatches = 0;
  for (const QDateTime& utc : moments) {
    const QDateTime expected = utc.addSecs(zone.offsetFromUtc(utc));
    const TDateTime got = UtcToLocal(FromQt(utc), rules);
    if (CompareTimes(got, FromQt(expected)) != 0 && ++mismatches <= 5)
      ADD_FAILURE() << GetParam() << " at " << utc.toString(Qt::ISODate).toStdString();
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeAgreesTest,
                         testing::Values("Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
                                         "UTC", "Europe/Dublin", "America/Sao_Paulo", "Pacific/Auckland"),
                         [](const testing::TestParamInfo<const char*>& info) { return NameOf(info.param); });

// The C library's reading of a UTC instant on the clock of the TZ zone: the reference.
TDateTime LibraryLocalTime(std::time_t utc) {
  std::tm local {};
  ::localtime_r(&utc, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

long LibraryOffset(std::time_t utc) {
  std::tm local {};
  ::localtime_r(&utc, &local);
  return local.tm_gmtoff;
}

std::string Text(TDateTime value) {
  const TDateTimeParts t = DecodeDateTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return text;
}

TDateTime UtcValue(std::time_t utc) { return EncodeDateTime(1970, 1, 1) + static_cast<double>(utc) / 86400; }

// The zone clock reads every instant as the C library does under the same TZ, by the rules of
// the instant's own year: every twelve hours up to 2100 and a second on both sides of every
// change of the offset found on the way. In the current year it also agrees with that year's
// rules in the bias form, for the zones whose rules that form can hold.
struct TClockCase {
  const char* Zone;
  bool OneYearRulesHold;  // a year's changes fit the bias form (two changes, whole hours)
  int FirstYear = 1902;   // the C library applies a rule given in TZ itself from 1970 only
};

void PrintTo(const TClockCase& c, std::ostream* os) { *os << c.Zone; }

class ZoneClockAgreesTest : public testing::TestWithParam<TClockCase> {};

TEST_P(ZoneClockAgreesTest, EveryYearAndEveryChange) {
  const char* zone = GetParam().Zone;
  const TZoneVariable tz(zone);
  CaptureSystemZone();
  TZoneClock clock(SystemTimeZone);
  ASSERT_TRUE(clock.Zone().isValid());
  const TTimeZoneInformation rules = SystemZone;
  const int year = QDateTime::currentDateTimeUtc().date().year();
  const std::time_t thisYear = QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
  const std::time_t nextYear = QDateTime(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();

  int mismatches = 0;
  const auto check = [&](std::time_t utc) {
    const TDateTime got = clock.FromUtc(UtcValue(utc));
    if (CompareTimes(got, LibraryLocalTime(utc)) != 0 && ++mismatches <= 5)
      ADD_FAILURE() << zone << " at " << QDateTime::fromSecsSinceEpoch(utc, Qt::UTC).toString(Qt::ISODate).toStdString()
                    << ": " << Text(got) << " instead of " << Text(LibraryLocalTime(utc));
    if (GetParam().OneYearRulesHold && utc >= thisYear && utc < nextYear &&
        CompareTimes(got, UtcToLocal(UtcValue(utc), rules)) != 0 && ++mismatches <= 5)
      ADD_FAILURE() << zone << " differs from this year's rules at "
                    << QDateTime::fromSecsSinceEpoch(utc, Qt::UTC).toString(Qt::ISODate).toStdString();
  };
  const std::time_t first = QDateTime(QDate(GetParam().FirstYear, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
  const std::time_t last = QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
  constexpr std::time_t step = 12 * 3600;
  for (std::time_t t = first; t < last; t += step) {
    if (t > first && LibraryOffset(t) != LibraryOffset(t - step)) {
      // The second of the change, by halving.
      std::time_t before = t - step, after = t;
      while (after - before > 1) {
        const std::time_t middle = before + (after - before) / 2;
        (LibraryOffset(middle) == LibraryOffset(before) ? before : after) = middle;
      }
      for (const std::time_t near : {after - 61, after - 1, after, after + 1})
        check(near);
    }
    check(t);
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneClockAgreesTest,
    testing::Values(TClockCase{"Europe/Berlin", true}, TClockCase{"America/New_York", true},
                    TClockCase{"America/Sao_Paulo", true}, TClockCase{"Australia/Sydney", true},
                    TClockCase{"Australia/Lord_Howe", false}, TClockCase{"Asia/Kolkata", true},
                    TClockCase{"Europe/Dublin", true}, TClockCase{"Pacific/Apia", true},
                    TClockCase{"America/Caracas", true}, TClockCase{"Africa/Casablanca", false},
                    TClockCase{"Asia/Tehran", true}, TClockCase{"UTC", true},
                    TClockCase{"CET-1CEST,M3.5.0,M10.5.0/3", true, 1970}),
    [](const testing::TestParamInfo<TClockCase>& info) { return NameOf(info.param.Zone); });

// Values outside a zone's changes, and a zone that is not known, are read as they come: an
// unknown zone is UTC, as the C library takes it.
TEST(ZoneClock, UnknownZoneIsUtc) {
  const TDateTime value = EncodeDateTime(2012, 6, 1, 10, 0);
  TZoneClock unknown{QTimeZone(QByteArray("Nowhere/Atlantis"))};
  EXPECT_EQ(unknown.FromUtc(value), value);
  TZoneClock none;
  EXPECT_EQ(none.FromUtc(value), value);
  TZoneClock kolkata{QTimeZone(QByteArray("Asia/Kolkata"))};
  EXPECT_EQ(CompareTimes(kolkata.FromUtc(value), EncodeDateTime(2012, 6, 1, 15, 30)), 0);
  // Going back and forth in time asks the zone again where needed.
  TZoneClock berlin{QTimeZone(QByteArray("Europe/Berlin"))};
  for (const auto& [utc, local] : {std::pair{EncodeDateTime(2012, 7, 1, 10), EncodeDateTime(2012, 7, 1, 12)},
                                   std::pair{EncodeDateTime(2012, 1, 1, 10), EncodeDateTime(2012, 1, 1, 11)},
                                   std::pair{EncodeDateTime(2012, 7, 1, 10), EncodeDateTime(2012, 7, 1, 12)},
                                   std::pair{EncodeDateTime(1980, 7, 1, 10), EncodeDateTime(1980, 7, 1, 12)},
                                   std::pair{EncodeDateTime(1979, 7, 1, 10), EncodeDateTime(1979, 7, 1, 11)}})
    EXPECT_EQ(CompareTimes(berlin.FromUtc(utc), local), 0) << DecodeDateTime(utc).Year;
}

}  // namespace
