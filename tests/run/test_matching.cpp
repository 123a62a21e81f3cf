// SPDX-License-Identifier: GPL-3.0-or-later
// The matching options through the run: the three position rules, the gap limit and the
// camera clock correction over a track with a two-hour gap, read back with exiftool.
#include <cstdio>
#include <map>

#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "runfixtures.h"
#include "platform/filenames.h"
#include "track/position.h"

namespace {

using namespace runtest;

// Capture times: on a point, between two points nearer one or the other, in the gap near
// its end and in its middle, on the last point. The track (TrackWithGap): 10:00:00,
// 10:00:10, 10:00:20, 12:00:00.
const std::vector<std::pair<std::string, std::string>> Photos = {
    {"on.jpg", "2024:05:01 10:00:10"},  {"late.jpg", "2024:05:01 10:00:07"}, {"early.jpg", "2024:05:01 10:00:02"},
    {"gap.jpg", "2024:05:01 11:50:00"}, {"deep.jpg", "2024:05:01 11:00:00"}, {"last.jpg", "2024:05:01 12:00:00"}};

struct TExpected {
  TOutcome Outcome;
  double Latitude = 0, Longitude = 0;
};
TExpected At(int point) { return {TOutcome::Written, Points[point].Latitude, Points[point].Longitude}; }
TExpected Between(double latitude, double longitude) { return {TOutcome::Written, latitude, longitude}; }
const TExpected Outside{TOutcome::OutsideTrack};
const TExpected Beyond{TOutcome::BeyondGap};

struct TMatchCase {
  std::string Name;
  TMatchOptions Options;
  std::vector<TExpected> Expected;  // one per photo, in the order of Photos
};
void PrintTo(const TMatchCase& c, std::ostream* out) { *out << c.Name; }

TMatchOptions Options(TPositionRule rule, bool gap = false, int correction = 0) {
  TMatchOptions options;
  options.PositionRule = rule;
  options.MaxGapOn = gap;
  options.ClockCorrection = correction;
  return options;
}

const std::vector<TMatchCase> Cases = {
    // The point that begins the stretch; a time on a point takes the one before it, and the
    // last point is never taken.
    {"Defaults", {}, {At(0), At(0), At(0), At(2), At(2), At(2)}},
    {"Nearest", Options(TPositionRule::Nearest), {At(1), At(1), At(0), At(3), At(2), At(3)}},
    // Across the antimeridian the short way round, westwards from -74.006 to 139.6503.
    {"Interpolated",
     Options(TPositionRule::Interpolated),
     {At(1), Between(-9.267, 3.38322), Between(31.736, 9.23492), Between(36.0970858, 151.8795786),
      Between(38.2015148, -146.9740287), At(3)}},
    {"EarlierWithGapLimit", Options(TPositionRule::Earlier, true), {At(0), At(0), At(0), At(2), Beyond, At(2)}},
    {"NearestWithGapLimit", Options(TPositionRule::Nearest, true), {At(1), At(1), At(0), At(3), Beyond, At(3)}},
    {"InterpolatedWithGapLimit",
     Options(TPositionRule::Interpolated, true),
     {At(1), Between(-9.267, 3.38322), Between(31.736, 9.23492), Between(36.0970858, 151.8795786), Beyond, At(3)}},
    // Five seconds later: each photo moves into the next stretch or out of the track.
    {"CorrectionForward", Options(TPositionRule::Earlier, false, 5), {At(1), At(1), At(0), At(2), At(2), Outside}},
    // A minute earlier: the first three photos fall before the track.
    {"CorrectionBackWithNearest",
     Options(TPositionRule::Nearest, true, -60),
     {Outside, Outside, Outside, At(3), Beyond, At(3)}},
};

// The positions exiftool reads from the folder's photos, by file name.
std::map<std::string, std::pair<double, double>> ExiftoolPositions(const std::string& folder) {
  std::map<std::string, std::pair<double, double>> positions;
  std::istringstream lines(RunCommand("exiftool -q -n -T -FileName -Composite:GPSPosition " + Quoted(folder) + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    double latitude = 0, longitude = 0;
    if (std::getline(fields, name, '\t') && fields >> latitude >> longitude) positions[name] = {latitude, longitude};
  }
  return positions;
}

class MatchTable : public testing::TestWithParam<TMatchCase> {
 protected:
  static void SetUpTestSuite() { BuildExtensionLists(); }
};

TEST_P(MatchTable, PositionsFollowTheOptions) {
  const TMatchCase& c = GetParam();
  TempFolder folder;
  std::vector<std::string> files;
  for (const auto& [name, time] : Photos) {
    MakePhoto(folder, Named(name, time));
    files.push_back(folder.File(name));
  }
  TRunSettings settings;
  settings.Zone = {false, "(UTC+00:00) UTC", false};
  settings.Match = c.Options;
  TMetaData metaData;
  TFakeSink sink({});
  const TRunResult result = RunGeotagging(files, TrackWithGap(), metaData, sink, settings);

  const auto positions = ExiftoolPositions(folder.Path());
  ASSERT_EQ(result.Records.size(), Photos.size());
  for (std::size_t i = 0; i < Photos.size(); ++i) {
    SCOPED_TRACE(Photos[i].first);
    const TExpected& expected = c.Expected[i];
    const TPhotoRecord& record = result.Records[i];
    EXPECT_EQ(OutcomeKeyword(record.Outcome), OutcomeKeyword(expected.Outcome)) << record.Reason;
    ASSERT_TRUE(record.NearestPoint.has_value());
    const auto read = positions.find(Photos[i].first);
    if (expected.Outcome != TOutcome::Written) {
      EXPECT_EQ(read, positions.end()) << "a position was written";
      continue;
    }
    ASSERT_NE(read, positions.end()) << "no position for exiftool";
    EXPECT_NEAR(read->second.first, expected.Latitude, 1e-6);
    EXPECT_NEAR(read->second.second, expected.Longitude, 1e-6);
    EXPECT_NEAR(*record.Latitude, expected.Latitude, 1e-6);
    EXPECT_NEAR(*record.Longitude, expected.Longitude, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, MatchTable, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TMatchCase>& info) { return info.param.Name; });

// The default options give what FindPosition gives, photo by photo, to the last digit of
// the coordinate texts: every second from before the track to after it.
TEST(MatchDefaults, GiveWhatFindPositionGives) {
  BuildExtensionLists();
  TempFolder folder;
  std::vector<std::string> files;
  std::vector<TDateTime> times;
  for (int second = -2; second <= 33; ++second) {
    const TDateTime time = AddSeconds(EncodeDateTime(2024, 5, 1, 10, 0, 0), second);
    const TDateTimeParts t = DecodeDateTime(time);
    char text[32];
    std::snprintf(text, sizeof text, "2024:05:01 %02d:%02d:%02d", t.Hour, t.Minute, t.Second);
    const TPhoto photo = Named("p" + std::to_string(second + 10) + ".jpg", text);
    MakePhoto(folder, photo);
    files.push_back(folder.File(photo.Name));
    times.push_back(ParseDateTimeText(photo.Time));
  }
  TMetaData metaData;
  TFakeSink sink({});
  const TRunResult result = RunGeotagging(files, Track(), metaData, sink, {});
  const auto positions = ExiftoolPositions(folder.Path());
  ASSERT_EQ(result.Records.size(), files.size());
  int found = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    std::string latitude, longitude;
    const bool position = FindPosition(Track(), times[i], latitude, longitude);
    ASSERT_EQ(result.Records[i].Outcome == TOutcome::Written, position);
    const auto read = positions.find(std::string(FileNamePart(files[i])));
    ASSERT_EQ(read != positions.end(), position);
    if (!position) continue;
    ++found;
    EXPECT_EQ(LatitudeText(*result.Records[i].Latitude), latitude);
    EXPECT_EQ(LongitudeText(*result.Records[i].Longitude), longitude);
    double degrees = 0, minutes = 0, seconds = 0;
    ParseDms(latitude, degrees, minutes, seconds);
    EXPECT_NEAR(read->second.first, degrees + minutes / 60 + seconds / 3600, 1e-7);
    ParseDms(longitude, degrees, minutes, seconds);
    EXPECT_NEAR(read->second.second, degrees + minutes / 60 + seconds / 3600, 1e-7);
  }
  EXPECT_EQ(found, 31) << "10:00:00 to 10:00:30 find a point";
}

}  // namespace
