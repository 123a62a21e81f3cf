// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/hints.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "run/geotagrun.h"
#include "track/position.h"

namespace {

// A count with its noun: "1 photo has", "3 photos have".
std::string PhotosText(int count, const char* singularVerb, const char* pluralVerb) {
  return std::to_string(count) + (count == 1 ? " photo " : " photos ") + (count == 1 ? singularVerb : pluralVerb);
}

struct TCloseness {
  int Count = 0;
  double Distance = 0;  // summed over the photos counted
};

TCloseness Closeness(const std::vector<TDateTime>& captureTimes, const TTrackPointList& points, int correction,
                     double tolerance) {
  TCloseness result;
  if (points.empty()) return result;
  const TDateTime first = points.front().Time, last = points.back().Time;
  for (const TDateTime capture : captureTimes) {
    const TDateTime time = AddSeconds(capture, correction);
    if (CompareTimes(time, first) < 0 || CompareTimes(time, last) > 0) continue;
    const double distance = SecondsToNearestPoint(points, time);
    if (distance < 0 || distance > tolerance) continue;
    ++result.Count;
    result.Distance += distance;
  }
  return result;
}

std::string MinutesText(double seconds) {
  const long minutes = std::lround(seconds / 60);
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace

int CountCloseToTrack(const std::vector<TDateTime>& captureTimes, const TTrackPointList& points, int correction,
                      double tolerance) {
  return Closeness(captureTimes, points, correction, tolerance).Count;
}

std::optional<TCorrectionSuggestion> SuggestClockCorrection(const std::vector<TDateTime>& captureTimes,
                                                            const TTrackPointList& points, double tolerance) {
  std::optional<TCorrectionSuggestion> best;
  double bestDistance = 0;
  constexpr int Steps = MaxClockCorrection / 60;
  for (int minutes = -Steps; minutes <= Steps; ++minutes) {
    const int correction = minutes * 60;
    const TCloseness closeness = Closeness(captureTimes, points, correction, tolerance);
    if (closeness.Count == 0) continue;
    bool better = !best || closeness.Count > best->Close;
    if (best && closeness.Count == best->Close) {
      // Sums within half a second count as equal; then the smaller correction wins.
      if (closeness.Distance < bestDistance - 0.5) better = true;
      else if (closeness.Distance <= bestDistance + 0.5) better = std::abs(correction) < std::abs(best->Correction);
    }
    if (better) {
      best = TCorrectionSuggestion{correction, closeness.Count};
      bestDistance = closeness.Distance;
    }
  }
  return best;
}

std::optional<TTimeZoneOptions> ZoneOptionsForOffset(int minutes, const TTimeZoneOptions& current,
                                                     const std::vector<std::string>& zoneTexts) {
  const auto options = [](const std::string& zone, bool dst) { return TTimeZoneOptions{false, zone, dst}; };
  if (!current.SelectedZone.empty()) {
    const int offset = ZoneOffsetMinutes(current.SelectedZone);
    if (offset == minutes) return options(current.SelectedZone, false);
    if (offset + 60 == minutes) return options(current.SelectedZone, true);
  }
  for (const bool dst : {false, true})
    for (const std::string& text : zoneTexts)
      if (!text.empty() && ZoneOffsetMinutes(text) + (dst ? 60 : 0) == minutes) return options(text, dst);
  return std::nullopt;
}

std::vector<THint> FindHints(const THintInput& input) {
  std::vector<THint> hints;
  const auto add = [&](THintKind kind, std::string text) -> THint& {
    return hints.emplace_back(THint{kind, std::move(text), {}, {}, 0});
  };

  // The offset the camera states against the one the options give, the commonest pair.
  std::map<std::pair<int, int>, int> offsetPairs;
  std::pair<int, int> commonest;
  int commonestCount = 0;
  for (const TPhotoRecord& record : input.Records) {
    if (record.CaptureTime == 0 || !record.StatedOffset || *record.StatedOffset == record.ZoneOffset) continue;
    const std::pair<int, int> pair{*record.StatedOffset, record.ZoneOffset};
    if (++offsetPairs[pair] > commonestCount) {
      commonestCount = offsetPairs[pair];
      commonest = pair;
    }
  }
  if (commonestCount > 0) {
    THint& hint = add(THintKind::CameraOffset, "Your camera says " + UtcOffsetText(commonest.first) +
                                                   "; the time zone setting gives " + UtcOffsetText(commonest.second) +
                                                   " for these dates.");
    if (const auto zone = ZoneOptionsForOffset(commonest.first, input.Zone, input.ZoneTexts)) {
      hint.Zone = *zone;
      hint.Action = "Use " + zone->SelectedZone + (zone->UseDst ? " + 1 h summer time" : "");
    }
  }

  std::vector<TDateTime> captureTimes;
  for (const TPhotoRecord& record : input.Records)
    if (record.CaptureTime != 0) captureTimes.push_back(record.CaptureTime);
  const double tolerance = input.Match.MaxGapOn ? input.Match.MaxGapSeconds() : CloseToTrackSeconds;
  const int close = CountCloseToTrack(captureTimes, input.Points, input.Match.ClockCorrection, tolerance);
  if (!captureTimes.empty() && close * 2 < static_cast<int>(captureTimes.size())) {
    const auto suggestion = SuggestClockCorrection(captureTimes, input.Points, tolerance);
    if (suggestion && suggestion->Close > close && suggestion->Correction != input.Match.ClockCorrection) {
      const std::string correction = ClockCorrectionText(suggestion->Correction);
      THint& hint = add(THintKind::ClockCorrection,
                        "Most photos are outside the track or far from its points. A camera clock correction of " +
                            correction + " puts " + std::to_string(suggestion->Close) + " of " +
                            std::to_string(captureTimes.size()) + " photos within " + MinutesText(tolerance) +
                            " of a track point.");
      hint.Action = "Use " + correction;
      hint.ClockCorrection = suggestion->Correction;
    }
  }

  if (input.ZonedTrackTimes > 0) {
    const int offset = ParseZoneDesignator(input.TrackZoneDesignator).value_or(0);
    add(THintKind::TrackZone, "The track's times carry the zone designator " + input.TrackZoneDesignator +
                                  ", which is not applied: each is read as a UTC clock reading, " +
                                  DurationText(offset * 60.0) + " off the instant it names.");
  }

  for (const std::string& folder : input.UnwritableFolders) add(THintKind::FolderNotWritable, FolderNotWritableText(folder));

  const TOutcomeCounts counts = CountOutcomes(input.Records);
  if (const int count = counts.Of(TOutcome::NoCaptureTime))
    add(THintKind::NoCaptureTime, PhotosText(count, "has", "have") + " no capture time and " +
                                      (count == 1 ? "stays" : "stay") + " untagged.");
  if (const int count = counts.Of(TOutcome::BeyondGap))
    add(THintKind::BeyondGap, PhotosText(count, "is", "are") + " more than " + MinutesText(input.Match.MaxGapSeconds()) +
                                  " from every track point and " + (count == 1 ? "stays" : "stay") + " untagged.");
  if (const int count = counts.Of(TOutcome::KeptGps))
    add(THintKind::Questions, PhotosText(count, "holds", "hold") + " a position already: Start asks before replacing " +
                                  (count == 1 ? "it." : "them."));
  if (const int count = counts.Of(TOutcome::WriteProtected))
    add(THintKind::Questions, PhotosText(count, "is", "are") + " write-protected: Start asks before writing " +
                                  (count == 1 ? "it." : "them."));
  return hints;
}
