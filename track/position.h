// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "track/trackpoints.h"

// The degree sign of coordinate texts (texts are UTF-8 here).
inline constexpr std::string_view DegreeSign = "\xC2\xB0";

// Position of the point that begins the stretch of track holding `captureTime`;
// false (texts unchanged) when there is none. `points` ascending by Time as
// SortTrackPoints leaves them; a binary search, so O(log n).
bool FindPosition(const TTrackPointList& points, TDateTime captureTime, std::string& latitude,
                  std::string& longitude);

// Which position a time between two track points gets.
enum class TPositionRule {
  Earlier,       // the point that begins the stretch, as FindPosition chooses it
  Nearest,       // the nearer of the two points in time (the earlier on a tie)
  Interpolated,  // on the straight line between them, by time
};

// What a time finds in a track.
struct TPositionMatch {
  enum TStatus {
    Found,
    NoTime,       // the time is 0
    BeforeTrack,  // a millisecond or more before the first point
    AfterTrack,   // a millisecond or more after the last point
    NoPosition,   // inside the track, but no point there has usable coordinates
    BeyondGap,    // inside the track, but no point within the gap limit
  };
  TStatus Status = NoTime;
  double Latitude = 0, Longitude = 0;  // signed degrees when Found
  // When Found: the point the position comes from; for an interpolated one, the stretch's first point.
  std::size_t Point = 0;
  // Seconds from the time to the nearest point, before or after it; negative when the
  // time is 0 or the track is empty.
  double NearestSeconds = -1;
};

// The position of `time` by `rule`. A gap limit above 0 leaves a time without position when
// no point lies within that many seconds. The Earlier rule without a limit finds exactly
// what FindPosition finds. O(log n).
TPositionMatch MatchPosition(const TTrackPointList& points, TDateTime time, TPositionRule rule,
                             double maxGapSeconds = 0);

// Seconds from `time` to the nearest point of the ascending list; negative for an empty
// list or a time of 0.
double SecondsToNearestPoint(const TTrackPointList& points, TDateTime time);

// Texts are written and read with "." as the decimal point whatever the locale.
double ParseDecimal(std::string_view text);
std::string FormatDms(double degrees);
std::string LatitudeText(double degrees);
std::string LongitudeText(double degrees);
void ParseDms(std::string_view text, double& degrees, double& minutes, double& seconds);
std::string XmpCoordinateText(double degrees, double minutes, double seconds);
