// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "run/options.h"
#include "run/records.h"
#include "track/timeshift.h"
#include "track/trackpoints.h"

// What a check shows above its table when something looks wrong, and what the hint's button
// does, if it has one.
enum class THintKind {
  CameraOffset,       // the photos state an offset that the time zone options do not give
  ClockCorrection,    // most photos miss the track; a camera clock correction would fix that
  TrackZone,          // the track's times carry a zone designator, which is not applied
  FolderNotWritable,
  NoCaptureTime,
  BeyondGap,
  Questions,          // photos that Start will ask about
};

struct THint {
  THintKind Kind;
  std::string Text;
  std::string Action;             // the button's caption; empty when there is no button
  TTimeZoneOptions Zone;          // CameraOffset: the options the button puts in force
  int ClockCorrection = 0;        // ClockCorrection: what the button stores
};

// What the hints look at: a check's records and the state it ran in.
struct THintInput {
  const std::vector<TPhotoRecord>& Records;
  const TTrackPointList& Points;
  const TTimeZoneOptions& Zone;
  const TMatchOptions& Match;
  std::size_t ZonedTrackTimes = 0;     // TGpxReader::ZonedTimes
  std::string TrackZoneDesignator;     // TGpxReader::FirstZoneDesignator
  std::vector<std::string> UnwritableFolders;
  std::vector<std::string> ZoneTexts;  // the time zone list, for the zone the button sets
};

std::vector<THint> FindHints(const THintInput& input);

// Photos within this many seconds of a track point count as close to the track.
inline constexpr double CloseToTrackSeconds = 5 * 60;

struct TCorrectionSuggestion {
  int Correction = 0;  // seconds, a whole number of minutes within 14 hours either way
  int Close = 0;       // photos within the tolerance of a point with it
};
// The camera clock correction in whole minutes within 14 hours either way that puts the most
// of `captureTimes` (camera readings, uncorrected) inside the track and within `tolerance`
// seconds of a point; among equals the one whose photos lie nearest their points, then the
// smallest. nullopt when none puts any photo there.
std::optional<TCorrectionSuggestion> SuggestClockCorrection(const std::vector<TDateTime>& captureTimes,
                                                            const TTrackPointList& points, double tolerance);
// How many of `captureTimes`, moved by `correction` seconds, lie inside the track and within
// `tolerance` seconds of a point.
int CountCloseToTrack(const std::vector<TDateTime>& captureTimes, const TTrackPointList& points, int correction,
                      double tolerance);

// Fixed zone options whose clock runs `minutes` ahead of UTC: the zone in force (also when
// local time is chosen) with or without its daylight saving hour when that fits, else the
// first zone of `zoneTexts` at that offset, else the first an hour behind it with the
// daylight saving hour. nullopt when none fits.
std::optional<TTimeZoneOptions> ZoneOptionsForOffset(int minutes, const TTimeZoneOptions& current,
                                                     const std::vector<std::string>& zoneTexts);
