// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's arguments and its progress line's text.
#include <gtest/gtest.h>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/progress.h"

namespace {

TCommandLine Parsed(const std::vector<std::string>& arguments) {
  TCommandLine line;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(arguments, line, error)) << error;
  return line;
}

TEST(CommandLine, EveryOptionLongShortBundledAndWithEquals) {
  const TCommandLine line = Parsed({"-g", "a.gpx", "--gpx=b.gpx", "-gc.gpx", "--zone", "America/New_York", "--correct",
                                    "-0:03:20", "-rnv", "--report", "out.JSON", "--overwrite-gps", "--write-protected",
                                    "--max-gap", "45", "--position=interpolate", "--keep-time", "photos", "--", "-odd.jpg"});
  EXPECT_EQ(line.GpxFiles, (std::vector<std::string>{"a.gpx", "b.gpx", "c.gpx"}));
  EXPECT_TRUE(line.Zone.LocalTime);
  EXPECT_EQ(line.Zone.NamedZone.id(), "America/New_York");
  EXPECT_EQ(line.Match.ClockCorrection, -200);
  EXPECT_TRUE(line.Recursive && line.DryRun && line.Verbose && !line.Quiet);
  EXPECT_EQ(line.Report, "out.JSON");
  EXPECT_EQ(line.Format, TReportFormat::Json);
  EXPECT_TRUE(line.OverwriteGps && line.WriteProtected && line.Match.KeepFileTime);
  EXPECT_TRUE(line.Match.MaxGapOn);
  EXPECT_EQ(line.Match.MaxGapMinutes, 45);
  EXPECT_EQ(line.Match.PositionRule, TPositionRule::Interpolated);
  EXPECT_EQ(line.Inputs, (std::vector<std::string>{"photos", "-odd.jpg"}));

  // The defaults: the computer's zone, the window's default matching options, a CSV.
  const TCommandLine plain = Parsed({"-g", "t.gpx", "\xFF.jpg"});
  EXPECT_TRUE(plain.Zone.LocalTime);
  EXPECT_FALSE(plain.Zone.NamedZone.isValid());
  EXPECT_EQ(plain.Match, TMatchOptions{});
  EXPECT_EQ(plain.Inputs, std::vector<std::string>{"\xFF.jpg"}) << "names pass as bytes";
  EXPECT_EQ(Parsed({"-g", "t.gpx", "--report", "r.csv", "p"}).Format, TReportFormat::Csv);
  EXPECT_EQ(Parsed({"-g", "t.gpx", "--report", "-", "p"}).Format, TReportFormat::Csv);
}

// --offset is a fixed zone as the time zone dialog keeps one; --dst adds its summer hour.
TEST(CommandLine, OffsetsAreFixedZones) {
  const struct {
    std::vector<std::string> Arguments;
    int Minutes;
  } table[] = {
      {{"--offset", "+01:00"}, 60},
      {{"--offset", "+01:00", "--dst"}, 120},
      {{"--dst", "--offset=-05:30"}, -270},
      {{"--offset", "Z"}, 0},
  };
  for (const auto& row : table) {
    std::vector<std::string> arguments = row.Arguments;
    arguments.insert(arguments.end(), {"-g", "t.gpx", "p"});
    const TCommandLine line = Parsed(arguments);
    EXPECT_FALSE(line.Zone.LocalTime);
    EXPECT_EQ(FixedZoneOffset(line.Zone), row.Minutes) << line.Zone.SelectedZone;
  }
}

TEST(CommandLine, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(Parsed({"--help"}).Help);
  EXPECT_TRUE(Parsed({"-h"}).Help);
  EXPECT_TRUE(Parsed({"--version"}).Version);
}

TEST(ProgressText, CountRateTimeLeftAndTheNameCutToTheWidth) {
  EXPECT_EQ(ProgressText(1, 200, 0, 0, "IMG_0001.JPG", 80), "[1/200]  IMG_0001.JPG");
  EXPECT_EQ(ProgressText(12, 200, 11, 2.0, "IMG_0012.JPG", 80), "[12/200] 5.5 photos/s, 0:34 left  IMG_0012.JPG");
  EXPECT_EQ(ProgressText(12, 20000, 11, 2.0, "a.jpg", 80), "[12/20000] 5.5 photos/s, 1:00:34 left  a.jpg");
  // A long name keeps its end; a control character shows as '?'; UTF-8 counts by characters.
  EXPECT_EQ(ProgressText(1, 9, 0, 0, "long-folder-name/\x1b[31m\xC3\xA9t\xC3\xA9.jpg", 20), "[1/9]  \u2026?[31m\xC3\xA9t\xC3\xA9.jpg");
  EXPECT_EQ(ProgressText(1, 9, 0, 0, "ab\x1b" "c.jpg", 40), "[1/9]  ab?c.jpg");
  EXPECT_EQ(ProgressText(123, 456, 100, 10, "x.jpg", 8), "[123/456");
}

TEST(PrintablePath, ControlCharactersShowAsQuestionMarks) {
  EXPECT_EQ(PrintablePath("/a/b\nc\x1b\x7f.jpg"), "/a/b?c??.jpg");
  EXPECT_EQ(PrintablePath("/\xFF\xC3\xA9.jpg"), "/\xFF\xC3\xA9.jpg");
}

}  // namespace
