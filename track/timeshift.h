// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QTimeZone>
#include <cstdint>
#include <string>
#include <string_view>

#include "track/datetime.h"

struct TSystemTime {
  std::uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0,
                wSecond = 0, wMilliseconds = 0;
};

// A zone's rules in the classic bias form of a single year: UTC = local + Bias.
struct TTimeZoneInformation {
  std::int32_t Bias = 0;
  std::int32_t StandardBias = 0;
  std::int32_t DaylightBias = 0;
  TSystemTime StandardDate;  // when daylight saving time ends (local clock)
  TSystemTime DaylightDate;  // when it starts; wMonth 0 = no daylight saving time
};

// Time zone options: written by the time zone dialog, read by the GPX reader.
struct TTimeZoneOptions {
  bool LocalTime = true;
  std::string SelectedZone;
  bool UseDst = false;
  // In local time mode, a named zone whose rules stand in for the computer's (the command
  // line's --zone AREA/CITY); invalid for the computer's own.
  QTimeZone NamedZone{};
};
extern TTimeZoneOptions TimeZoneOptions;

// The computer's zone, by its tz database id (from TZ, else /etc/localtime), captured once at
// start-up by CaptureSystemZone(); invalid until then. Local time mode shifts by its rules.
extern QTimeZone SystemTimeZone;
// The computer's zone as this year's rules in the bias form; captured with SystemTimeZone.
extern TTimeZoneInformation SystemZone;

// Builds the record from the system zone's current rules (TZ, /etc/localtime): this year's
// changes as weekday rules (week 5 for a change in the last seven days of its month);
// DaylightDate.wMonth 0 for a zone without daylight saving time; all zero for an unknown zone.
TTimeZoneInformation SystemZoneRules();
// Captures SystemTimeZone and SystemZone; called once at start-up (and by tests after setting TZ).
void CaptureSystemZone();

int ZoneOffsetMinutes(std::string_view zoneText);
// value shifted by m minutes (added when m > 0); a day or more is applied as it stands.
TDateTime ShiftMinutes(TDateTime value, int minutes);

// The clock of a named zone: a UTC value shifted by the offset the zone had at that instant,
// daylight saving time included, by the rules in force in that year. An invalid zone is UTC.
// It remembers the span between two changes of the zone's offset, so values in time order,
// as a track's are, seldom ask the zone again.
class TZoneClock {
 public:
  TZoneClock() = default;
  explicit TZoneClock(QTimeZone zone) : FZone(std::move(zone)) {}
  TDateTime FromUtc(TDateTime utc);
  const QTimeZone& Zone() const { return FZone; }

 private:
  QTimeZone FZone;
  // The offset in seconds from FSpanStart up to, not including, FSpanEnd (milliseconds since
  // 30 December 1899); an empty span at first.
  std::int64_t FSpanStart = 0;
  std::int64_t FSpanEnd = 0;
  int FOffset = 0;
};

// Compares in UTC: the start read on the standard clock, the end on the daylight clock.
// A weekday above 6 or a week outside 1 to 5 puts that change at 00:00 on the first of its
// month; a month or date that does not exist means no daylight saving time.
bool IsDaylightTime(TDateTime utc, const TTimeZoneInformation& zone);
TDateTime UtcToLocal(TDateTime utc, const TTimeZoneInformation& zone);

// The zone local time follows under `options`: NamedZone when it is valid, else SystemTimeZone.
const QTimeZone& LocalZone(const TTimeZoneOptions& options);

// The camera clock the options describe. A fixed zone: its offset plus the daylight saving
// hour when UseDst; local time: LocalZone at each instant, as the track reader shifts.
int FixedZoneOffset(const TTimeZoneOptions& options);
// Minutes the camera clock is ahead of UTC at the instant `utc`.
std::int64_t CameraOffsetMinutes(TDateTime utc, const TTimeZoneOptions& options);
// A UTC instant on the camera clock, as the track reader shifts its points.
TDateTime UtcToCamera(TDateTime utc, const TTimeZoneOptions& options);
// The UTC instant of a camera clock reading. A reading that the clock shows twice (the hour
// before daylight saving time ends) gives the later instant; one it skips, the instant an
// offset's width later.
TDateTime CameraToUtc(TDateTime camera, const TTimeZoneOptions& options);
