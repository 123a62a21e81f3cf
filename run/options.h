// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "track/position.h"
#include "track/timeshift.h"

// How capture times meet the track beyond the time zone: the matching options. The
// defaults give what a run gave before they existed.
struct TMatchOptions {
  int ClockCorrection = 0;  // seconds added to every capture time, after the zone shift
  bool MaxGapOn = false;    // leave a photo untagged when no point is within MaxGapMinutes
  int MaxGapMinutes = 30;
  TPositionRule PositionRule = TPositionRule::Earlier;
  bool KeepFileTime = false;  // a written file keeps its modification time

  // The gap limit in seconds, 0 when it is off.
  double MaxGapSeconds() const { return MaxGapOn ? MaxGapMinutes * 60.0 : 0; }
  bool operator==(const TMatchOptions&) const = default;
};

inline constexpr int MaxClockCorrection = 14 * 3600;
inline constexpr int MinGapMinutes = 1;
inline constexpr int MaxGapLimitMinutes = 24 * 60;

// Stored in Software\Tarvek\Lumivale, section Options (ClockCorrection, MaxGapOn, MaxGap,
// PositionRule, KeepFileTime). A stored value that does not read gives its default.
TMatchOptions LoadMatchOptions();
// Throws std::runtime_error when the store refuses a value.
void StoreMatchOptions(const TMatchOptions& options);

// "earlier", "nearest", "interpolate": the stored form and the command line's.
std::string_view PositionRuleName(TPositionRule rule);
std::optional<TPositionRule> PositionRuleFromName(std::string_view name);

// "+3:04:00", "-0:03:20", "0:00:00".
std::string ClockCorrectionText(int seconds);
// Reads "+3:04:00", "-0:03:20", "3:04" or "+03:04:00" (hours, minutes, optional seconds,
// optional sign); nullopt for any other text and beyond 14 hours either way.
std::optional<int> ParseClockCorrection(std::string_view text);

// The clock in force, in words: "Camera clock: local time (Europe/Berlin)",
// "Camera clock: UTC+01:00 + 1 h summer time, corrected by -0:03:20", "Camera clock:
// America/New_York" (a named zone in place of the computer's).
std::string CameraClockText(const TTimeZoneOptions& zone, const TMatchOptions& match,
                            std::string_view systemZoneName);
// "UTC+01:00", "UTC-05:30".
std::string UtcOffsetText(int minutes);
// Fixed zone options whose standard offset is `minutes` east of UTC, with the summer-time
// hour added when `dst`: the camera clock the time zone dialog sets with a zone of that
// offset and its daylight saving box.
TTimeZoneOptions FixedZoneOptions(int minutes, bool dst);
// The minutes east of UTC of "+01:00", "-05:30", "+0530", "+02" or "Z", within 14 hours
// either way; nullopt for any other text.
std::optional<int> ParseUtcOffset(std::string_view text);
// The id of the computer's time zone that local time follows ("Europe/Berlin"), empty when
// unknown.
std::string SystemZoneName();
