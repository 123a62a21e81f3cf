// SPDX-License-Identifier: GPL-3.0-or-later
// Report records and their CSV, outcome keywords and counts; the matching options, their
// texts and their stored form.
#include <clocale>
#include <fstream>
#include <sstream>

#include <QTimeZone>

#include <QSettings>

#include "guitestenv.h"
#include "run/options.h"
#include "run/records.h"
#include "runfixtures.h"

namespace {

using namespace runtest;

TEST(OutcomeKeywords, AreFixedDistinctAndReadBack) {
  const struct {
    TOutcome Outcome;
    const char* Keyword;
    TOutcomeGroup Group;
    bool Problem;
  } table[] = {
      {TOutcome::Written, "written", TOutcomeGroup::Written, false},
      {TOutcome::WrittenNewSidecar, "written-new-sidecar", TOutcomeGroup::Written, false},
      {TOutcome::WrittenSidecar, "written-sidecar", TOutcomeGroup::Written, false},
      {TOutcome::WrittenSidecarOnly, "written-sidecar-only", TOutcomeGroup::Written, true},
      {TOutcome::WriteProtected, "write-protected", TOutcomeGroup::Unchanged, false},
      {TOutcome::KeptGps, "kept-gps", TOutcomeGroup::Unchanged, false},
      {TOutcome::NoCaptureTime, "no-capture-time", TOutcomeGroup::Unchanged, true},
      {TOutcome::OutsideTrack, "outside-track", TOutcomeGroup::Unchanged, true},
      {TOutcome::BeyondGap, "beyond-gap", TOutcomeGroup::Unchanged, true},
      {TOutcome::OpenFailed, "open-failed", TOutcomeGroup::Failed, true},
      {TOutcome::SaveFailed, "save-failed", TOutcomeGroup::Failed, true},
      {TOutcome::NotProcessed, "not-processed", TOutcomeGroup::NotProcessed, true},
  };
  ASSERT_EQ(std::size(table), OutcomeCount);
  for (const auto& row : table) {
    SCOPED_TRACE(row.Keyword);
    EXPECT_EQ(OutcomeKeyword(row.Outcome), row.Keyword);
    EXPECT_EQ(OutcomeFromKeyword(row.Keyword), row.Outcome);
    EXPECT_EQ(GroupOf(row.Outcome), row.Group);
    EXPECT_EQ(IsProblem(row.Outcome), row.Problem);
  }
  EXPECT_EQ(OutcomeFromKeyword("Written"), std::nullopt);
  EXPECT_EQ(OutcomeFromKeyword(""), std::nullopt);
}

std::vector<TPhotoRecord> RecordsWith(const std::vector<TOutcome>& outcomes) {
  std::vector<TPhotoRecord> records;
  for (const TOutcome outcome : outcomes) records.emplace_back().Outcome = outcome;
  return records;
}

TEST(CountsText, CountsByGroup) {
  using enum TOutcome;
  EXPECT_EQ(CountsText(CountOutcomes(RecordsWith({Written, KeptGps, KeptGps, WriteProtected, NoCaptureTime,
                                                  SaveFailed, OpenFailed, SaveFailed}))),
            "8 photos: 1 written, 4 left unchanged, 3 failed");
  EXPECT_EQ(CountsText(CountOutcomes(RecordsWith({WrittenNewSidecar, WrittenSidecarOnly, NotProcessed, NotProcessed}))),
            "4 photos: 2 written, 0 left unchanged, 0 failed, 2 not processed");
  EXPECT_EQ(CountsText(CountOutcomes(RecordsWith({Written}))), "1 photo: 1 written, 0 left unchanged, 0 failed");
  EXPECT_EQ(CountsText(CountOutcomes({})), "0 photos: 0 written, 0 left unchanged, 0 failed");
  const TOutcomeCounts counts = CountOutcomes(RecordsWith({KeptGps, KeptGps, BeyondGap}));
  EXPECT_EQ(counts.Of(KeptGps), 2);
  EXPECT_EQ(counts.Of(TOutcomeGroup::Unchanged), 3);
  EXPECT_EQ(counts.Total, 3);
}

TEST(KeywordCountsText, NamesEachOutcomeThatOccursInTheirOrder) {
  using enum TOutcome;
  EXPECT_EQ(KeywordCountsText(CountOutcomes(RecordsWith({SaveFailed, Written, KeptGps, Written, NotProcessed}))),
            "written 2, kept-gps 1, save-failed 1, not-processed 1");
  EXPECT_EQ(KeywordCountsText(CountOutcomes({})), "");
}

TEST(TimeTexts, IsoAndDurations) {
  EXPECT_EQ(IsoTimeText(EncodeDateTime(2024, 5, 1, 10, 0, 5), 120), "2024-05-01T10:00:05+02:00");
  EXPECT_EQ(IsoTimeText(EncodeDateTime(2024, 1, 9, 23, 59, 59, 250), -330), "2024-01-09T23:59:59.250-05:30");
  EXPECT_EQ(IsoUtcText(EncodeDateTime(999, 12, 31, 0, 0, 0)), "0999-12-31T00:00:00Z");
  EXPECT_EQ(DurationText(45), "45 s");
  EXPECT_EQ(DurationText(-750), "12 min 30 s");
  EXPECT_EQ(DurationText(4 * 3600 + 2 * 60 + 29.6), "4 h 02 min");
  EXPECT_EQ(DurationText(3 * 86400 + 4 * 3600), "3 d 4 h");
  EXPECT_EQ(ZoneDesignator(0), "+00:00");
  EXPECT_EQ(ParseZoneDesignator("+0530"), 330);
  EXPECT_EQ(ParseZoneDesignator("-02"), -120);
  EXPECT_EQ(ParseZoneDesignator("Z"), 0);
  EXPECT_EQ(ParseZoneDesignator("+2:00"), std::nullopt);
  EXPECT_EQ(ParseZoneDesignator("+24:00"), std::nullopt);
  EXPECT_EQ(ZoneDesignatorText("2024-05-01T10:00:05.123-04:00"), "-04:00");
  EXPECT_EQ(ZoneDesignatorText("2024:05:01 10:00:05"), "");
}

// A photo written with every field of its record filled.
TPhotoRecord WrittenRecord(std::string path) {
  TPhotoRecord written;
  written.Path = std::move(path);
  written.CaptureTime = EncodeDateTime(2024, 6, 1, 10, 0, 5);
  written.CaptureTag = "Exif.Photo.DateTimeOriginal";
  written.StatedOffset = 120;
  written.ZoneOffset = 60;
  written.CaptureUtc = EncodeDateTime(2024, 6, 1, 9, 3, 25);
  written.PointUtc = EncodeDateTime(2024, 6, 1, 9, 3, 20);
  written.PointDifference = -5;
  written.NearestPoint = 2.5;
  written.Latitude = -33.8688;
  written.Longitude = 151.2093001;
  written.Outcome = TOutcome::Written;
  written.Reason = "Written into the photo.";
  return written;
}

TEST(ReportCsv, NamedColumnsIsoTimesDecimalPointsKeywordsAndReasons) {
  // Numbers are written with "." whatever the locale says.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

  const TPhotoRecord written = WrittenRecord("/photos/Ærø, \"Sommer\".jpg");
  TPhotoRecord unchanged;
  unchanged.Path = "/photos/b.jpg";
  unchanged.Outcome = TOutcome::NoCaptureTime;
  unchanged.Reason = "It has no capture time.\nSecond line";

  std::ostringstream out;
  WriteReportCsv(out, {written, unchanged});
  std::setlocale(LC_NUMERIC, saved.c_str());

  const auto rows = ParseCsv(out.str());
  ASSERT_EQ(rows.size(), 3u) << out.str();
  EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "capture_time", "capture_tag", "camera_offset", "capture_utc",
                                                "point_time", "point_difference_s", "nearest_point_s", "latitude",
                                                "longitude", "outcome", "reason"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"/photos/Ærø, \"Sommer\".jpg", "2024-06-01T10:00:05+01:00",
                                                "Exif.Photo.DateTimeOriginal", "+02:00", "2024-06-01T09:03:25Z",
                                                "2024-06-01T09:03:20Z", "-5", "2.5", "-33.8688", "151.2093001",
                                                "written", "Written into the photo."}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"/photos/b.jpg", "", "", "", "", "", "", "", "", "", "no-capture-time",
                                                "It has no capture time.\nSecond line"}));
  EXPECT_EQ(out.str().substr(0, 5), "file,") << "no byte order mark";
  EXPECT_EQ(out.str().find("\r\n"), out.str().find('\n') - 1) << "lines end in CR LF";
}

// The JSON report read back by Python's own reader: every member as the CSV field of the same
// record, numbers as numbers, empty fields as null, and a path that is not UTF-8 as the bytes
// it was once surrogate escapes are turned back into bytes.
TEST(ReportJson, HoldsTheCsvFieldsAndGivesBackEveryPathByte) {
  const TPhotoRecord written = WrittenRecord("/photos/\xC3\x86r\xC3\xB8, \"Sommer\"\t\\.jpg");
  TPhotoRecord bytes;
  // A lone continuation byte, a cut sequence, an overlong form and an encoded surrogate.
  bytes.Path = std::string("/photos/\xFF\x80-\xC3-\xC0\xAF-\xED\xA0\x80-\x01.jpg");
  bytes.Outcome = TOutcome::OpenFailed;
  bytes.Reason = "It could not be read as a photo.\nSecond line";
  const std::vector<TPhotoRecord> records = {written, bytes};

  TempFolder folder;
  const std::string path = folder.File("report.json");
  {
    std::ofstream out(path, std::ios::binary);
    WriteReportJson(out, records);
  }
  int status = -1;
  // Each member as "name=value" (bytes through surrogateescape), "name:null", "name#" for a number.
  const std::string read = RunCommand(
      "python3 -c '\n"
      "import json, sys\n"
      "rows = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
      "for row in rows:\n"
      "    for name, value in row.items():\n"
      "        if value is None: sys.stdout.buffer.write((name + \":null\\0\").encode())\n"
      "        elif isinstance(value, (int, float)): sys.stdout.buffer.write((name + \"#\" + repr(value) + \"\\0\").encode())\n"
      "        else: sys.stdout.buffer.write((name + \"=\").encode() + value.encode(\"utf-8\", \"surrogateescape\") + b\"\\0\")\n"
      "    sys.stdout.buffer.write(b\"--\\0\")\n"
      "' " + Quoted(path),
      &status);
  ASSERT_EQ(status, 0) << read;
  std::string expected;
  for (const TPhotoRecord& record : records) {
    const std::vector<std::string> fields = ReportFields(record);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string name(ReportColumns[i]);
      const bool number = name == "point_difference_s" || name == "nearest_point_s" || name == "latitude" || name == "longitude";
      expected += fields[i].empty() ? name + ":null" : (number ? name + "#" : name + "=") + fields[i];
      expected += '\0';
    }
    expected += std::string("--") + '\0';
  }
  EXPECT_EQ(read, expected);
}

TEST(ClockCorrection, TextsReadBack) {
  const struct {
    const char* Text;
    std::optional<int> Seconds;
  } table[] = {
      {"+3:04:00", 11040}, {"-0:03:20", -200}, {"3:04", 11040}, {"+03:04:00", 11040}, {" -14:00:00 ", -50400},
      {"0:00:00", 0},      {"14:00:01", std::nullopt}, {"1:60:00", std::nullopt}, {"1:00:60", std::nullopt},
      {"+", std::nullopt}, {"", std::nullopt},  {"1", std::nullopt},  {"1:2:3:4", std::nullopt}, {"1,5:00", std::nullopt},
      {"123:00", std::nullopt},
  };
  for (const auto& row : table) EXPECT_EQ(ParseClockCorrection(row.Text), row.Seconds) << row.Text;
  for (const int seconds : {0, 1, -59, 200, -200, 11040, 50400, -50400})
    EXPECT_EQ(ParseClockCorrection(ClockCorrectionText(seconds)), seconds) << ClockCorrectionText(seconds);
  EXPECT_EQ(ClockCorrectionText(-200), "-0:03:20");
  EXPECT_EQ(ClockCorrectionText(11040), "+3:04:00");
  EXPECT_EQ(ClockCorrectionText(0), "0:00:00");
}

TEST(CameraClockText, SaysWhichClockIsInForce) {
  TMatchOptions corrected;
  corrected.ClockCorrection = -200;
  EXPECT_EQ(CameraClockText({true, "", false}, {}, "Europe/Berlin"), "Camera clock: local time (Europe/Berlin)");
  EXPECT_EQ(CameraClockText({false, "(UTC+01:00) Europe/Berlin", true}, corrected, "UTC"),
            "Camera clock: UTC+01:00 + 1 h summer time, corrected by -0:03:20");
  EXPECT_EQ(CameraClockText({false, "(UTC-05:30) Somewhere", false}, {}, "UTC"), "Camera clock: UTC-05:30");
  EXPECT_EQ(CameraClockText({true, "(UTC-05:00) America/New_York", true}, corrected, ""),
            "Camera clock: local time, corrected by -0:03:20");
  TTimeZoneOptions named;
  named.NamedZone = QTimeZone("America/New_York");
  EXPECT_EQ(CameraClockText(named, {}, "Europe/Berlin"), "Camera clock: America/New_York");
}

TEST(FixedZoneOptions, OffsetsAsTheTimeZoneDialogSetsThem) {
  const struct {
    const char* Text;
    std::optional<int> Minutes;
  } table[] = {
      {"+01:00", 60}, {"-05:30", -330}, {"+0530", 330}, {"+14:00", 840}, {"-14:00", -840}, {"Z", 0},
      {"+14:01", std::nullopt}, {"-15:00", std::nullopt}, {"01:00", std::nullopt}, {"+1:00", std::nullopt},
      {"", std::nullopt}, {"+01:60", std::nullopt},
  };
  for (const auto& row : table) EXPECT_EQ(ParseUtcOffset(row.Text), row.Minutes) << row.Text;
  for (const int minutes : {-720, -330, 0, 60, 345, 840})
    for (const bool dst : {false, true}) {
      const TTimeZoneOptions zone = FixedZoneOptions(minutes, dst);
      EXPECT_FALSE(zone.LocalTime);
      EXPECT_EQ(FixedZoneOffset(zone), minutes + (dst ? 60 : 0)) << zone.SelectedZone;
      EXPECT_EQ(CameraOffsetMinutes(EncodeDateTime(2024, 1, 1), zone), minutes + (dst ? 60 : 0));
    }
  EXPECT_EQ(FixedZoneOptions(60, true).SelectedZone, "(UTC+01:00)");
}

TEST(MatchOptions, StoredInTheOptionsSectionAndReadBack) {
  FreshSettingsFolder();
  EXPECT_EQ(LoadMatchOptions(), TMatchOptions{}) << "nothing stored: the defaults";
  TMatchOptions options;
  options.ClockCorrection = -200;
  options.MaxGapOn = true;
  options.MaxGapMinutes = 45;
  options.PositionRule = TPositionRule::Interpolated;
  options.KeepFileTime = true;
  StoreMatchOptions(options);
  EXPECT_EQ(LoadMatchOptions(), options);
  QSettings stored(QStringLiteral("Tarvek"), QStringLiteral("Lumivale"));
  EXPECT_EQ(stored.value(QStringLiteral("Options/ClockCorrection")).toString(), QStringLiteral("-0:03:20"));
  EXPECT_EQ(stored.value(QStringLiteral("Options/MaxGapOn")).toString(), QStringLiteral("1"));
  EXPECT_EQ(stored.value(QStringLiteral("Options/MaxGap")).toString(), QStringLiteral("45"));
  EXPECT_EQ(stored.value(QStringLiteral("Options/PositionRule")).toString(), QStringLiteral("interpolate"));
  EXPECT_EQ(stored.value(QStringLiteral("Options/KeepFileTime")).toString(), QStringLiteral("1"));

  // Values that do not read give their defaults, one by one.
  stored.setValue(QStringLiteral("Options/ClockCorrection"), QStringLiteral("soon"));
  stored.setValue(QStringLiteral("Options/MaxGap"), QStringLiteral("0"));
  stored.setValue(QStringLiteral("Options/PositionRule"), QStringLiteral("Nearest"));
  stored.sync();
  const TMatchOptions read = LoadMatchOptions();
  EXPECT_EQ(read.ClockCorrection, 0);
  EXPECT_EQ(read.MaxGapMinutes, 30);
  EXPECT_EQ(read.PositionRule, TPositionRule::Earlier);
  EXPECT_TRUE(read.MaxGapOn);
  EXPECT_TRUE(read.KeepFileTime);
}

}  // namespace
