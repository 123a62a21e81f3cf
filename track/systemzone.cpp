// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "track/timeshift.h"

QTimeZone SystemTimeZone;
TTimeZoneInformation SystemZone;

namespace {

constexpr std::int64_t MSecsPerDay = 86'400'000;
// 1 January 1970 on the date-time scale, in milliseconds.
constexpr std::int64_t UnixEpochMSecs = 25'569 * MSecsPerDay;

// A change as the weekday rule of the record: the local clock reading just before it.
TSystemTime RuleOfChange(const QTimeZone& zone, const QDateTime& atUtc) {
  const int offsetBefore = zone.offsetFromUtc(atUtc.addSecs(-1));
  const QDateTime local = atUtc.addSecs(offsetBefore);
  const QDate date = local.date();
  TSystemTime rule;
  rule.wMonth = static_cast<std::uint16_t>(date.month());
  rule.wDayOfWeek = static_cast<std::uint16_t>(date.dayOfWeek() % 7);
  // A change in the last seven days of its month is taken as "the last", which is how such
  // rules are written; earlier ones count the occurrence.
  rule.wDay = static_cast<std::uint16_t>(date.day() + 7 > date.daysInMonth() ? 5 : (date.day() - 1) / 7 + 1);
  rule.wHour = static_cast<std::uint16_t>(local.time().hour());
  rule.wMinute = static_cast<std::uint16_t>(local.time().minute());
  return rule;
}

}  // namespace

TTimeZoneInformation SystemZoneRules() {
  TTimeZoneInformation info;
  // Qt reads TZ on every call and falls back to /etc/localtime.
  const QTimeZone zone = QTimeZone::systemTimeZone();
  if (!zone.isValid()) return info;

  const QDateTime now = QDateTime::currentDateTimeUtc();
  const int year = now.date().year();
  const QDateTime yearStart(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
  const QDateTime yearEnd(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC);

  // The year's changes into and out of daylight saving time; a zone may also
  // change its standard offset, which is not a daylight saving change.
  std::optional<QTimeZone::OffsetData> into, outOf;
  for (const QTimeZone::OffsetData& change : zone.transitions(yearStart, yearEnd)) {
    const bool daylightBefore = zone.daylightTimeOffset(change.atUtc.addSecs(-1)) != 0;
    const bool daylightAfter = change.daylightTimeOffset != 0;
    if (!daylightBefore && daylightAfter && !into) into = change;
    if (daylightBefore && !daylightAfter && !outOf) outOf = change;
  }

  if (into && outOf) {
    info.Bias = -outOf->standardTimeOffset / 60;
    info.DaylightBias = -into->daylightTimeOffset / 60;
    info.DaylightDate = RuleOfChange(zone, into->atUtc);
    info.StandardDate = RuleOfChange(zone, outOf->atUtc);
  } else {
    info.Bias = -zone.offsetFromUtc(now) / 60;
  }
  return info;
}

void CaptureSystemZone() {
  // A zone of its own id: it stays the one found now, whatever TZ says later.
  SystemTimeZone = QTimeZone::systemTimeZone();
  SystemZone = SystemZoneRules();
}

TDateTime TZoneClock::FromUtc(TDateTime utc) {
  // Beyond the years a date-time text can hold there is nothing to shift.
  if (!FZone.isValid() || !(std::fabs(utc) < 4e6)) return utc;
  const std::int64_t ms = std::llround(utc * static_cast<double>(MSecsPerDay));
  if (ms < FSpanStart || ms >= FSpanEnd) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms - UnixEpochMSecs, Qt::UTC);
    FOffset = FZone.offsetFromUtc(at);
    // No change of the offset lies between the last change up to this instant and the next.
    const QTimeZone::OffsetData before = FZone.previousTransition(at.addMSecs(1));
    QTimeZone::OffsetData after = FZone.nextTransition(at);
    // From the very instant of the last change its data lists, Qt finds no next one; from a
    // moment later it does (the changes that follow come from the zone's rule).
    if (!after.atUtc.isValid()) after = FZone.nextTransition(at.addMSecs(1));
    FSpanStart = before.atUtc.isValid() ? std::min<std::int64_t>(before.atUtc.toMSecsSinceEpoch() + UnixEpochMSecs, ms)
                                        : std::numeric_limits<std::int64_t>::min();
    FSpanEnd = after.atUtc.isValid() ? std::max<std::int64_t>(after.atUtc.toMSecsSinceEpoch() + UnixEpochMSecs, ms + 1)
                                     : std::numeric_limits<std::int64_t>::max();
  }
  return DateTimeFromMilliseconds(ms + FOffset * 1000LL);
}
