// SPDX-License-Identifier: GPL-3.0-or-later
// The check's hints: a camera that states another offset, a camera clock that is off, a
// track whose times name a zone, and the counts the table shows too.
#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "run/hints.h"
#include "runfixtures.h"
#include "track/gpxreader.h"

namespace {

using namespace runtest;

const std::vector<std::string> Zones = {"(UTC-05:00) America/New_York", "(UTC+00:00) Europe/London",
                                        "(UTC+01:00) Europe/Berlin", "(UTC+02:00) Africa/Cairo",
                                        "(UTC+02:00) Europe/Athens"};

// The check over `photos` with the track, the zone and the options given; its hints.
std::vector<THint> CheckHints(const std::vector<TPhoto>& photos, const TTrackPointList& track,
                              const TTimeZoneOptions& zone, const TMatchOptions& match = {},
                              const TGpxReader* reader = nullptr) {
  BuildExtensionLists();
  TempFolder folder;
  std::vector<std::string> files;
  for (const TPhoto& photo : photos) {
    MakePhoto(folder, photo);
    files.push_back(folder.File(photo.Name));
  }
  TMetaData metaData;
  TFakeSink sink({});
  const TRunResult result = RunGeotagging(files, track, metaData, sink, TRunSettings{zone, match, true});
  return FindHints({result.Records, track, zone, match, reader ? reader->ZonedTimes() : 0,
                    reader ? reader->FirstZoneDesignator() : std::string(), UnwritableFolders(files), Zones});
}

const THint* Find(const std::vector<THint>& hints, THintKind kind) {
  for (const THint& hint : hints)
    if (hint.Kind == kind) return &hint;
  return nullptr;
}

TPhoto Photo(std::string name, std::string time, std::string offset = {}) {
  return With(Named(std::move(name), std::move(time)), &TPhoto::OffsetTime, std::move(offset));
}

// The camera states its offset in EXIF or in an XMP date; the hint's button sets the zone
// in force with its summer-time hour, or another zone of that offset.
TEST(CheckHints, ACameraOffsetThatTheZoneSettingDoesNotGiveIsPointedOut) {
  const TTimeZoneOptions berlin{false, "(UTC+01:00) Europe/Berlin", false};
  const std::vector<TPhoto> photos = {Photo("a.jpg", "2024:05:01 10:00:05", "+02:00"),
                                      Photo("b.jpg", "2024:05:01 10:00:15", "+02:00")};
  const auto hints = CheckHints(photos, Track(), berlin);
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(hints.front().Kind, THintKind::CameraOffset) << "the first hint";
  EXPECT_EQ(hints.front().Text, "Your camera says UTC+02:00; the time zone setting gives UTC+01:00 for these dates.");
  EXPECT_EQ(hints.front().Action, "Use (UTC+01:00) Europe/Berlin + 1 h summer time");
  EXPECT_FALSE(hints.front().Zone.LocalTime);
  EXPECT_EQ(hints.front().Zone.SelectedZone, "(UTC+01:00) Europe/Berlin");
  EXPECT_TRUE(hints.front().Zone.UseDst);

  // The summer-time box ticked: the setting gives what the camera says.
  EXPECT_EQ(Find(CheckHints(photos, Track(), {false, "(UTC+01:00) Europe/Berlin", true}), THintKind::CameraOffset),
            nullptr);
  // A zone an hour ahead that summer time cannot reach: a zone of the camera's offset.
  const auto london = CheckHints({Photo("a.jpg", "2024:05:01 10:00:05", "+02:00")}, Track(),
                                 {false, "(UTC-05:00) America/New_York", false});
  ASSERT_NE(Find(london, THintKind::CameraOffset), nullptr);
  EXPECT_EQ(Find(london, THintKind::CameraOffset)->Text,
            "Your camera says UTC+02:00; the time zone setting gives UTC-05:00 for these dates.");
  EXPECT_EQ(Find(london, THintKind::CameraOffset)->Zone.SelectedZone, "(UTC+02:00) Africa/Cairo");
  EXPECT_FALSE(Find(london, THintKind::CameraOffset)->Zone.UseDst);
}

TEST(CheckHints, AnXmpDateWithAnOffsetCountsAsTheCamerasWord) {
  TempFolder folder;
  BuildExtensionLists();
  const std::string path = folder.File("x.jpg");
  WriteBytes(path, TinyJpeg());
  EditMetadata(path, [](Exiv2::ExifData&, Exiv2::XmpData& xmp) {
    xmp["Xmp.exif.DateTimeOriginal"] = "2024-05-01T10:00:05+02:00";
  });
  TMetaData metaData;
  ASSERT_TRUE(metaData.Open(path, false, true));
  EXPECT_EQ(metaData.CaptureTag, "Xmp.exif.DateTimeOriginal");
  EXPECT_EQ(metaData.CaptureOffset, 120);
  EXPECT_EQ(metaData.CaptureTime, EncodeDateTime(2024, 5, 1, 10, 0, 5));
  metaData.Close();

  TFakeSink sink({});
  const TTimeZoneOptions utc{false, "(UTC+00:00) Europe/London", false};
  const TRunResult result = RunGeotagging({path}, Track(), metaData, sink, TRunSettings{utc, {}, true});
  const auto hints = FindHints({result.Records, Track(), utc, {}, 0, {}, {}, Zones});
  ASSERT_NE(Find(hints, THintKind::CameraOffset), nullptr);
  EXPECT_EQ(Find(hints, THintKind::CameraOffset)->Text,
            "Your camera says UTC+02:00; the time zone setting gives UTC+00:00 for these dates.");
}

// A track of ten points at uneven times from 10:00 to 13:01 (stops, as a walk makes them),
// and photos taken at the times of its second to ninth points by a camera clock `shift`
// seconds off.
TTrackPointList SparseTrack() {
  TTrackPointList track;
  for (const int minutes : {0, 17, 41, 53, 80, 97, 131, 142, 170, 181})
    track.push_back({"48.1", "11.5", AddSeconds(EncodeDateTime(2024, 5, 1, 10, 0, 0), 60.0 * minutes)});
  return track;
}

std::vector<TPhoto> ShiftedPhotos(int shiftSeconds) {
  std::vector<TPhoto> photos;
  const TTrackPointList track = SparseTrack();
  for (int i = 1; i <= 8; ++i) {
    const TDateTimeParts t = DecodeDateTime(AddSeconds(track[static_cast<std::size_t>(i)].Time, shiftSeconds));
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
    photos.push_back(Photo("p" + std::to_string(i) + ".jpg", text));
  }
  return photos;
}

TEST(CheckHints, ACameraClockThatIsOffGetsTheCorrectionThatMatchesTheMostPhotos) {
  const TTimeZoneOptions utc{false, "(UTC+00:00) Europe/London", false};
  const struct {
    int Shift;
    int Correction;
    const char* Text;
    bool GapLimit;
  } cases[] = {
      {-(3 * 3600 + 4 * 60), 3 * 3600 + 4 * 60, "+3:04:00", false},
      {-(3 * 3600 + 4 * 60), 3 * 3600 + 4 * 60, "+3:04:00", true},
      {2 * 3600 + 30 * 60, -(2 * 3600 + 30 * 60), "-2:30:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TMatchOptions match;
    match.MaxGapOn = c.GapLimit;
    const auto hints = CheckHints(ShiftedPhotos(c.Shift), SparseTrack(), utc, match);
    const THint* hint = Find(hints, THintKind::ClockCorrection);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->ClockCorrection, c.Correction);
    EXPECT_EQ(hint->Action, std::string("Use ") + c.Text);
    EXPECT_EQ(hint->Text, std::string("Most photos are outside the track or far from its points. A camera clock "
                                      "correction of ") +
                              c.Text + " puts 8 of 8 photos within " + (c.GapLimit ? "30 minutes" : "5 minutes") +
                              " of a track point.");
  }
  // With that correction in force nothing is suggested.
  TMatchOptions corrected;
  corrected.ClockCorrection = 3 * 3600 + 4 * 60;
  EXPECT_EQ(Find(CheckHints(ShiftedPhotos(-(3 * 3600 + 4 * 60)), SparseTrack(), utc, corrected), THintKind::ClockCorrection),
            nullptr);
  // Photos on the track: nothing to suggest.
  EXPECT_EQ(Find(CheckHints(ShiftedPhotos(0), SparseTrack(), utc), THintKind::ClockCorrection), nullptr);
}

TEST(CheckHints, TheSuggestionKeepsToFourteenHoursInWholeMinutes) {
  const TTrackPointList track = SparseTrack();
  const TDateTime start = track.front().Time;
  // 13 h 58 min 30 s before the track: +13:59:00 brings it 30 s inside; 14 h 30 min: beyond reach.
  const auto reachable = SuggestClockCorrection({AddSeconds(start, -(13 * 3600 + 59 * 60) + 30)}, track, 300);
  ASSERT_TRUE(reachable.has_value());
  EXPECT_EQ(reachable->Correction % 60, 0);
  EXPECT_EQ(reachable->Close, 1);
  EXPECT_EQ(CountCloseToTrack({AddSeconds(start, -(13 * 3600 + 59 * 60) + 30)}, track, reachable->Correction, 300), 1);
  EXPECT_FALSE(SuggestClockCorrection({AddSeconds(start, -(14 * 3600 + 30 * 60))}, track, 300).has_value());
  EXPECT_FALSE(SuggestClockCorrection({}, track, 300).has_value());
  EXPECT_FALSE(SuggestClockCorrection({start}, {}, 300).has_value());
}

TEST(CheckHints, ATrackWhoseTimesNameAZoneIsPointedOut) {
  const auto gpx = [](const char* zone) {
    std::string document = "<gpx><trk><trkseg>";
    for (int i = 0; i < 4; ++i)
      document += "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-01T10:00:" + std::to_string(10 + i) + zone +
                  "</time></trkpt>";
    return document + "</trkseg></trk></gpx>";
  };
  const struct {
    const char* Zone;
    std::size_t Zoned;
  } cases[] = {{"+02:00", 4}, {".250+02:00", 4}, {"-0530", 4}, {"Z", 0}, {"+00:00", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Zone);
    TGpxReader reader;
    reader.SetDocument(gpx(c.Zone), "track.gpx");
    TTrackPointList track;
    reader.Scan(track, {false, "(UTC+00:00) Europe/London", false});
    ASSERT_EQ(track.size(), 4u);
    EXPECT_EQ(track.front().Time, EncodeDateTime(2024, 5, 1, 10, 0, 10)) << "read as UTC, the designator not applied";
    EXPECT_EQ(reader.ZonedTimes(), c.Zoned);
    const auto hints = CheckHints({Photo("a.jpg", "2024:05:01 10:00:11")}, track, {false, "(UTC+00:00) Europe/London", false},
                                  {}, &reader);
    const THint* hint = Find(hints, THintKind::TrackZone);
    EXPECT_EQ(hint != nullptr, c.Zoned > 0);
    if (hint && std::string(c.Zone) == "+02:00") {
      EXPECT_EQ(hint->Text, "The track's times carry the zone designator +02:00, which is not applied: each is read as "
                            "a UTC clock reading, 2 h 00 min off the instant it names.");
    }
  }
}

TEST(CheckHints, CountsOfPhotosThatStayUntaggedOrAreAskedAbout) {
  std::vector<TPhotoRecord> records(7);
  records[0].Outcome = TOutcome::NoCaptureTime;
  records[1].Outcome = TOutcome::NoCaptureTime;
  records[2].Outcome = TOutcome::BeyondGap;
  records[3].Outcome = TOutcome::KeptGps;
  records[4].Outcome = TOutcome::WriteProtected;
  records[5].Outcome = TOutcome::WriteProtected;
  records[6].Outcome = TOutcome::Written;
  TMatchOptions match;
  match.MaxGapOn = true;
  match.MaxGapMinutes = 45;
  const auto hints = FindHints({records, Track(), {}, match, 0, {}, {"/photos/readonly"}, Zones});
  std::vector<std::string> texts;
  for (const THint& hint : hints) texts.push_back(hint.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "The folder \"/photos/readonly\" is not writable: no photo in it can be tagged.",
                       "2 photos have no capture time and stay untagged.",
                       "1 photo is more than 45 minutes from every track point and stays untagged.",
                       "1 photo holds a position already: Start asks before replacing it.",
                       "2 photos are write-protected: Start asks before writing them."}));
  for (const THint& hint : hints) EXPECT_TRUE(hint.Action.empty()) << hint.Text;
}

TEST(ZoneOptionsForOffset, PrefersTheZoneInForce) {
  const struct {
    int Minutes;
    TTimeZoneOptions Current;
    std::optional<TTimeZoneOptions> Expected;
  } cases[] = {
      {120, {false, "(UTC+01:00) Europe/Berlin", false}, TTimeZoneOptions{false, "(UTC+01:00) Europe/Berlin", true}},
      {60, {false, "(UTC+01:00) Europe/Berlin", true}, TTimeZoneOptions{false, "(UTC+01:00) Europe/Berlin", false}},
      {60, {true, "(UTC+01:00) Europe/Berlin", false}, TTimeZoneOptions{false, "(UTC+01:00) Europe/Berlin", false}},
      {120, {true, "", false}, TTimeZoneOptions{false, "(UTC+02:00) Africa/Cairo", false}},
      {-240, {true, "", false}, TTimeZoneOptions{false, "(UTC-05:00) America/New_York", true}},
      {330, {true, "", false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Minutes);
    const auto options = ZoneOptionsForOffset(c.Minutes, c.Current, Zones);
    ASSERT_EQ(options.has_value(), c.Expected.has_value());
    if (!options) continue;
    EXPECT_FALSE(options->LocalTime);
    EXPECT_EQ(options->SelectedZone, c.Expected->SelectedZone);
    EXPECT_EQ(options->UseDst, c.Expected->UseDst);
  }
}

}  // namespace
