// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/childprocess.h"
#include "support/zonevariable.h"
#include "track/gpxreader.h"

namespace {

constexpr const char* Header = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
)";

std::string Gpx(const std::string& body, bool declaration = true) {
  return (declaration ? std::string(Header) : std::string("<gpx>\n")) + "<trk><trkseg>\n" + body +
         "\n</trkseg></trk></gpx>\n";
}

std::string Point(const std::string& time, const std::string& lat = "48.1372", const std::string& lon = "11.5756") {
  return "<trkpt lat=\"" + lat + "\" lon=\"" + lon + "\"><ele>523.4</ele><time>" + time + "</time></trkpt>\n";
}

TTimeZoneOptions Fixed(const std::string& zone, bool dst = false) { return {false, zone, dst}; }

TTrackPointList Read(TGpxReader& reader, const std::string& document, const TTimeZoneOptions& options) {
  reader.SetDocument(document, "test.gpx");
  TTrackPointList points;
  reader.Scan(points, options);
  return points;
}

TTrackPointList Read(const std::string& document, const TTimeZoneOptions& options = Fixed("")) {
  TGpxReader reader;
  return Read(reader, document, options);
}

struct TExpectedPoint {
  std::string Latitude, Longitude;
  TDateTime Time;
};

void ExpectPoints(const TTrackPointList& points, const std::vector<TExpectedPoint>& expected) {
  ASSERT_EQ(points.size(), expected.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].Latitude, expected[i].Latitude) << i;
    EXPECT_EQ(points[i].Longitude, expected[i].Longitude) << i;
    EXPECT_EQ(CompareTimes(points[i].Time, expected[i].Time), 0) << i;
  }
}

TDateTime At(int day, int hour, int minute, int second = 0) { return EncodeDateTime(2012, 6, day, hour, minute, second); }

// A coordinate text of `size` bytes.
std::string Digits(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>(i == 2 ? '.' : '0' + (i * 7 + size) % 10);
  return text;
}

struct TReadCase {
  const char* Name;
  std::string Document;
  std::vector<TExpectedPoint> Points;
};

class GpxReaderTest : public testing::TestWithParam<TReadCase> {};

// Fixed zone mode "(GMT+01:00)" with daylight saving time: +120 minutes.
TEST_P(GpxReaderTest, ReadsPoints) {
  ExpectPoints(Read(GetParam().Document, Fixed("(GMT+01:00) Amsterdam, Berlin", true)), GetParam().Points);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, GpxReaderTest,
    testing::Values(
        TReadCase{"OnePoint", Gpx(Point("2012-06-01T08:30:00Z")), {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"TimeWithSpaces", Gpx(Point("\n   2012-06-01T08:30:00Z \r\n\t")), {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"FractionDropped", Gpx(Point("2012-06-01T08:30:00.999Z")), {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"CrossesMidnight", Gpx(Point("2012-06-01T23:30:00Z")), {{"48.1372", "11.5756", At(2, 1, 30)}}},
        // A time that cannot be read drops its point even though the shift is not 0.
        TReadCase{"UnreadableTimesDropped",
                  Gpx(Point("2012-06-01T08:30") + Point("2012-02-30T08:30:00Z") + Point("2012-06-01T24:00:00Z") +
                      Point("2012-06-01T23:59:60Z") + Point("yesterday") + Point("2012-06-01T08:31:00Z", "1", "2")),
                  {{"1", "2", At(1, 10, 31)}}},
        TReadCase{"OtherNamesIgnored",
                  Gpx("<Trkpt lat=\"1\" lon=\"1\"><time>2012-06-01T08:30:00Z</time></Trkpt>"
                      "<gpx:trkpt lat=\"2\" lon=\"2\"><time>2012-06-01T08:30:00Z</time></gpx:trkpt>"
                      "<trkpt lat=\"3\" lon=\"3\"><TIME>2012-06-01T08:30:00Z</TIME></trkpt>"
                      "<trkpt lat=\"4\" lon=\"4\"><gpx:time>2012-06-01T08:30:00Z</gpx:time></trkpt>"),
                  {}},
        TReadCase{"TimeOutsidePointIgnored",
                  "<gpx><metadata><time>2012-06-01T07:00:00Z</time></metadata><trk><time>2012-06-01T07:00:00Z</time>"
                  "<trkseg><trkpt lat=\"1\" lon=\"2\"></trkpt></trkseg></trk></gpx>",
                  {}},
        TReadCase{"TimeNestedDeeper",
                  Gpx("<trkpt lat=\"1\" lon=\"2\"><extensions><x:data><time>2012-06-01T08:30:00Z</time>"
                      "</x:data></extensions></trkpt>"),
                  {{"1", "2", At(1, 10, 30)}}},
        TReadCase{"CDataTimeDropped", Gpx(Point("<![CDATA[2012-06-01T08:30:00Z]]>")), {}},
        TReadCase{"SelfClosedIgnored",
                  Gpx("<trkpt lat=\"1\" lon=\"2\"/><trkpt lat=\"3\" lon=\"4\"><time/></trkpt>"
                      "<trkpt lat=\"5\" lon=\"6\"><time></time></trkpt><trkpt lat=\"7\" lon=\"8\"></trkpt>"),
                  {}},
        TReadCase{"MissingCoordinatesKept",
                  Gpx("<trkpt><time>2012-06-01T08:30:00Z</time></trkpt>"
                      "<trkpt lon=\"5\"><time>2012-06-01T08:31:00Z</time></trkpt>"),
                  {{"", "", At(1, 10, 30)}, {"", "5", At(1, 10, 31)}}},
        TReadCase{"AttributesAsRead",
                  Gpx("<trkpt lat=\"1\" ele=\"9\" lat=\" 2\t\" LON=\"7\" lon=\"4&#46;5\">"
                      "<time>2012-06-01T08:30:00Z</time></trkpt>"),
                  {{" 2 ", "4.5", At(1, 10, 30)}}},
        // Kept inside the point up to 11 bytes, on the heap beyond; decoded straight into it.
        TReadCase{"CoordinatesOfEveryLength",
                  Gpx(Point("2012-06-01T08:30:00Z", Digits(11), Digits(12)) +
                      Point("2012-06-01T08:31:00Z", Digits(4096), Digits(4097)) +
                      Point("2012-06-01T08:32:00Z", "48.1372000&#48;&#49;", "11.57560\n\t01") +
                      "<trkpt lat=\"" + Digits(100'000) + "\" lon=\"" + Digits(12) + "\" lat=\"" + Digits(13) +
                      "\" lon=\"\"><time>2012-06-01T08:33:00Z</time></trkpt>"),
                  {{Digits(11), Digits(12), At(1, 10, 30)},
                   {Digits(4096), Digits(4097), At(1, 10, 31)},
                   {"48.137200001", "11.57560  01", At(1, 10, 32)},
                   {Digits(13), "", At(1, 10, 33)}}},
        TReadCase{"LaterTextReplaces",
                  Gpx("<trkpt lat=\"1\" lon=\"2\"><time>2012-06-01T08:00:00Z<!-- x -->2012-06-01T09:00:00Z</time>"
                      "</trkpt><trkpt lat=\"3\" lon=\"4\"><time>2012-06-01T08:00:00Z<?pi?>soon</time></trkpt>"),
                  {{"1", "2", At(1, 11, 0)}}},
        TReadCase{"UnclosedPointDropped",
                  Gpx("<trkpt lat=\"1\" lon=\"1\"><time>2012-06-01T08:00:00Z</time>" + Point("2012-06-01T08:30:00Z")),
                  {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"EndWithoutPoint",
                  Gpx(Point("2012-06-01T08:30:00Z") + "</trkpt></trkpt>"), {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"TimeLeftOpen",
                  Gpx("<trkpt lat=\"1\" lon=\"1\"><time>2012-06-01T08:00:00Z</trkpt>"
                      "<trkpt lat=\"2\" lon=\"2\"><name>2012-06-01T09:00:00Z</name></trkpt>" +
                      Point("2012-06-01T08:30:00Z")),
                  {{"1", "1", At(1, 10, 0)}, {"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"OpenAtEnd", Gpx(Point("2012-06-01T08:30:00Z")) + "<trkpt lat=\"1\" lon=\"1\"><time>2012-06-01T08:40:00Z</time>",
                  {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"DocumentOrderKept",
                  Gpx(Point("2012-06-01T08:32:00Z", "3") + Point("2012-06-01T08:31:00Z", "2") +
                      Point("2012-06-01T08:30:00Z", "1")),
                  {{"3", "11.5756", At(1, 10, 32)}, {"2", "11.5756", At(1, 10, 31)}, {"1", "11.5756", At(1, 10, 30)}}},
        TReadCase{"FaultsPassedOver",
                  "<?xml version=\"1.0\" encoding=\"latin-99\"?><gpx creator=\"AT&T &eacute;\"><desc>a & b &copy;</desc>"
                  "<trk><trkseg>" + Point("2012-06-01T08:30:00Z") + "</trkseg></trk></gpx>",
                  {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"NoDeclaration", Gpx(Point("2012-06-01T08:30:00Z"), false), {{"48.1372", "11.5756", At(1, 10, 30)}}},
        TReadCase{"Empty", "", {}},
        TReadCase{"NotXml", "lat,lon,time\n48.1,11.5,2012-06-01T08:30:00Z\n", {}}),
    [](const testing::TestParamInfo<TReadCase>& info) { return std::string(info.param.Name); });

struct TOffsetCase {
  TTimeZoneOptions Options;
  TDateTime Expected;  // for 2012-06-01T10:00:00Z
};

TEST(GpxReader, FixedZoneShift) {
  const TOffsetCase cases[] = {
      {Fixed("(GMT+01:00) Berlin"), At(1, 11, 0)},       {Fixed("(GMT+01:00) Berlin", true), At(1, 12, 0)},
      {Fixed("(GMT-05:00) New York", true), At(1, 6, 0)}, {Fixed("(GMT+05:30) Kolkata"), At(1, 15, 30)},
      {Fixed(""), At(1, 10, 0)},                         {Fixed("", true), At(1, 11, 0)},
      {Fixed("(GMT) Greenwich"), At(1, 10, 0)},
      // Only a hand-edited zone gives a day or more; it is applied as it stands.
      {Fixed("(GMT+25:00) edited"), At(2, 11, 0)},       {Fixed("(GMT-99:99) edited", true), EncodeDateTime(2012, 5, 28, 6, 21)}};
  for (const TOffsetCase& c : cases) {
    TGpxReader reader;
    ExpectPoints(Read(reader, Gpx(Point("2012-06-01T10:00:00Z")), c.Options), {{"48.1372", "11.5756", c.Expected}});
    EXPECT_EQ(reader.FixedOffset, ZoneOffsetMinutes(c.Options.SelectedZone) + (c.Options.UseDst ? 60 : 0));
  }
}

// Local time mode shifts each point by the offset the computer's zone had at that point's
// own instant, by the rules of that year: New York changed its rules in 2007, Sao Paulo had
// summer time until 2019; Central Europe has kept the same rules since 1996.
struct TLocalCase {
  const char* Zone;
  const char* Utc;
  TDateTime Expected;
};

TEST(GpxReader, LocalTimeModeUsesTheRulesOfEachPointsDate) {
  const TLocalCase cases[] = {
      {"Europe/Berlin", "2012-06-01T08:30:00Z", At(1, 10, 30)},
      {"Europe/Berlin", "2012-01-15T08:30:00Z", EncodeDateTime(2012, 1, 15, 9, 30)},
      {"Europe/Berlin", "2012-03-25T00:59:00Z", EncodeDateTime(2012, 3, 25, 1, 59)},
      {"Europe/Berlin", "2012-03-25T01:00:00Z", EncodeDateTime(2012, 3, 25, 3, 0)},
      {"Europe/Berlin", "2012-10-28T00:59:00Z", EncodeDateTime(2012, 10, 28, 2, 59)},
      {"Europe/Berlin", "2012-10-28T01:00:00Z", EncodeDateTime(2012, 10, 28, 2, 0)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2012-07-01T10:00:00Z", EncodeDateTime(2012, 7, 1, 12, 0)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2012-01-15T10:00:00Z", EncodeDateTime(2012, 1, 15, 11, 0)},
      // 2006: summer time from the first Sunday of April to the last Sunday of October.
      {"America/New_York", "2006-03-20T12:00:00Z", EncodeDateTime(2006, 3, 20, 7, 0)},
      {"America/New_York", "2006-04-02T06:59:00Z", EncodeDateTime(2006, 4, 2, 1, 59)},
      {"America/New_York", "2006-04-02T07:00:00Z", EncodeDateTime(2006, 4, 2, 3, 0)},
      {"America/New_York", "2006-10-31T12:00:00Z", EncodeDateTime(2006, 10, 31, 7, 0)},
      {"America/New_York", "2024-03-20T12:00:00Z", EncodeDateTime(2024, 3, 20, 8, 0)},
      {"America/New_York", "2024-11-04T12:00:00Z", EncodeDateTime(2024, 11, 4, 7, 0)},
      // Summer time from 4 November 2018 to 17 February 2019, none since.
      {"America/Sao_Paulo", "2018-12-01T12:00:00Z", EncodeDateTime(2018, 12, 1, 10, 0)},
      {"America/Sao_Paulo", "2018-11-04T02:59:00Z", EncodeDateTime(2018, 11, 3, 23, 59)},
      {"America/Sao_Paulo", "2018-11-04T03:00:00Z", EncodeDateTime(2018, 11, 4, 1, 0)},
      {"America/Sao_Paulo", "2018-06-01T12:00:00Z", EncodeDateTime(2018, 6, 1, 9, 0)},
      {"America/Sao_Paulo", "2024-12-01T12:00:00Z", EncodeDateTime(2024, 12, 1, 9, 0)},
      {"Asia/Kolkata", "2012-06-01T08:30:00Z", At(1, 14, 0)},
      {"UTC", "2012-06-01T08:30:00Z", At(1, 8, 30)},
  };
  for (const TLocalCase& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + c.Utc);
    const TZoneVariable tz(c.Zone);
    CaptureSystemZone();
    ExpectPoints(Read(Gpx(Point(c.Utc)), TTimeZoneOptions{}), {{"48.1372", "11.5756", c.Expected}});
  }
  CaptureSystemZone();
}

// The zone is the one captured at start-up: a later change of TZ is not seen.
TEST(GpxReader, LocalTimeModeKeepsTheZoneCapturedAtStartUp) {
  {
    const TZoneVariable tz("Asia/Kolkata");
    CaptureSystemZone();
  }
  const TZoneVariable tz("America/New_York");
  const TTrackPointList points = Read(Gpx(Point("2012-06-01T08:30:00Z")), TTimeZoneOptions{});
  CaptureSystemZone();
  ExpectPoints(points, {{"48.1372", "11.5756", At(1, 14, 0)}});
}

TEST(GpxReader, EveryScanStartsAfresh) {
  TGpxReader reader;
  // A document that ends inside a time element leaves the flags set.
  Read(reader, "<?xml version=\"1.0\"?><gpx><trkpt lat=\"1\" lon=\"1\"><time>", Fixed("(GMT+01:00)"));
  EXPECT_TRUE(reader.InTrackPoint);
  EXPECT_TRUE(reader.InTime);
  EXPECT_EQ(reader.FixedOffset, 60);

  // The zone changed; the next document has no declaration and still gets the new offset.
  const TTrackPointList points = Read(reader, Gpx(Point("2012-06-01T10:00:00Z"), false), Fixed("(GMT+05:30)"));
  EXPECT_EQ(reader.FixedOffset, 330);
  EXPECT_FALSE(reader.InTrackPoint);
  EXPECT_FALSE(reader.InTime);
  ExpectPoints(points, {{"48.1372", "11.5756", At(1, 15, 30)}});

  // Unchanged options: both documents use the same offset, declaration or not.
  ExpectPoints(Read(reader, Gpx(Point("2012-06-01T10:00:00Z"), false), Fixed("(GMT+05:30)")),
               {{"48.1372", "11.5756", At(1, 15, 30)}});
}

TEST(GpxReader, LocalTimeModeKeepsTheFixedOffset) {
  const TZoneVariable tz("UTC");
  CaptureSystemZone();
  TGpxReader reader;
  Read(reader, Gpx(Point("2012-06-01T10:00:00Z")), Fixed("(GMT+01:00)"));
  ExpectPoints(Read(reader, Gpx(Point("2012-06-01T10:00:00Z")), TTimeZoneOptions{}),
               {{"48.1372", "11.5756", At(1, 10, 0)}});
  EXPECT_EQ(reader.FixedOffset, 60);
}

TEST(GpxReader, ScanAppendsAndTellsProblems) {
  TGpxReader reader;
  reader.SetDocument(Gpx("<trkpt lat=\"1\" lon=\"2\"><time>2012-06-01T10:00:00Z</time></trkpt><desc>a & b</desc>"),
                     "a.gpx");
  TTrackPointList points(1);
  points[0].Time = 1;
  reader.Scan(points, Fixed(""));
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].Latitude, "1");
  EXPECT_TRUE(reader.ScanProblem());
  EXPECT_EQ(reader.Document().substr(reader.ScanProblem().Offset, 3), "& b");

  reader.SetDocument(Gpx(Point("2012-06-01T10:00:00Z")), "b.gpx");
  reader.Scan(points, Fixed(""));
  EXPECT_FALSE(reader.ScanProblem());
  EXPECT_EQ(points.size(), 3u);
}

TEST(GpxReader, SortAndClear) {
  TTrackPointList points = Read(Gpx(Point("2012-06-01T08:32:00Z", "3") + Point("2012-06-01T08:30:00Z", "1") +
                                    Point("2012-06-01T08:31:00Z", "2") + Point("2012-06-01T08:30:00Z", "0")));
  SortTrackPoints(points);
  ASSERT_EQ(points.size(), 4u);
  for (std::size_t i = 1; i < points.size(); ++i) {
    EXPECT_LE(points[i - 1].Time, points[i].Time);
    EXPECT_LE(CompareTrackPoints(points[i - 1], points[i]), 0);
  }
  EXPECT_EQ(points.back().Latitude, "3");
  EXPECT_EQ(points[2].Latitude, "2");
  ClearTrackPoints(points);
  EXPECT_TRUE(points.empty());
  EXPECT_EQ(points.capacity(), 0u);
}

TEST(GpxReader, SortWithTimesWithinAMillisecond) {
  // The tolerance of CompareTimes is no strict order; sorting must still end ascending.
  TTrackPointList points;
  const TDateTime base = At(1, 10, 0);
  for (int i = 0; i < 2000; ++i) {
    TTrackPoint p;
    p.Time = base + ((i * 7919) % 2000) * 0.3 / 86'400'000.0;
    points.push_back(p);
  }
  SortTrackPoints(points);
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                             [](const TTrackPoint& p, const TTrackPoint& q) { return p.Time < q.Time; }));
}

class TTemporaryFolder {
 public:
  TTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivale-gpx-XXXXXX").string();
    FPath = ::mkdtemp(pattern.data());
  }
  ~TTemporaryFolder() { std::filesystem::remove_all(FPath); }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

TEST(GpxReader, LoadFileKeepsTheBytesAndThePath) {
  const TTemporaryFolder folder;
  const std::string path = (folder.Path() / "tr\xC3\xA4" "ck.gpx").string();
  const std::string content = Gpx(Point("2012-06-01T10:00:00Z")) + "\r\n\xE9\xFF";
  std::ofstream(path, std::ios::binary) << content;

  TGpxReader reader;
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_EQ(reader.TrackFileName(), path);
  EXPECT_EQ(reader.Document(), content);
  TTrackPointList points;
  reader.Scan(points, Fixed(""));
  EXPECT_EQ(points.size(), 1u);

  struct {
    std::string Path;
  } const failures[] = {{(folder.Path() / "missing.gpx").string()}, {folder.Path().string()}, {""}};
  for (const auto& failure : failures) {
    ASSERT_TRUE(reader.LoadFile(path));
    EXPECT_FALSE(reader.LoadFile(failure.Path)) << failure.Path;
    EXPECT_EQ(reader.TrackFileName(), "");
    EXPECT_EQ(reader.Document(), "");
  }
}

TEST(GpxReader, LoadFileOfEmptyFile) {
  const TTemporaryFolder folder;
  const std::string path = (folder.Path() / "empty.gpx").string();
  std::ofstream(path, std::ios::binary).flush();
  TGpxReader reader;
  EXPECT_TRUE(reader.LoadFile(path));
  EXPECT_EQ(reader.TrackFileName(), path);
  TTrackPointList points;
  reader.Scan(points, Fixed(""));
  EXPECT_TRUE(points.empty());
}

}  // namespace

namespace {

// Only regular files are read. Anything else is refused at once, never read until memory
// runs out (/dev/zero) nor waited for (a FIFO without a writer), and the reader then holds
// no document, so the window says that the file holds no track points.
TEST(GpxReader, LoadFileReadsRegularFilesOnly) {
  const TTemporaryFolder folder;
  const std::string good = (folder.Path() / "good.gpx").string();
  std::ofstream(good, std::ios::binary) << Gpx(Point("2012-06-01T10:00:00Z"));
  const std::string fifo = (folder.Path() / "fifo.gpx").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (folder.Path() / "zero.gpx").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string directory = (folder.Path() / "folder.gpx").string();
  std::filesystem::create_directory(directory);
  // Past the size limit; sparse, so it takes no room on the disk.
  const std::string huge = (folder.Path() / "huge.gpx").string();
  std::filesystem::copy_file(good, huge);
  std::filesystem::resize_file(huge, TGpxReader::MaxDocumentBytes + 1);

  for (const std::string& path : {fifo, zero, directory, std::string("/dev/null"), huge}) {
    SCOPED_TRACE(path);
    const TChildResult child = RunChild(10, [&] {
      TGpxReader reader;
      if (!reader.LoadFile(good)) return 2;
      if (reader.LoadFile(path)) return 3;
      return reader.TrackFileName().empty() && reader.Document().empty() && !reader.TrackFileExists() ? 0 : 4;
    });
    EXPECT_TRUE(child.Ended) << "still reading when the watchdog ran out";
    EXPECT_TRUE(child.Exited(0)) << child.Status << " " << child.Output;
  }
}

TEST(GpxReader, TrackFileExistsAsARegularFile) {
  const TTemporaryFolder folder;
  const std::string path = (folder.Path() / "track\xFF.gpx").string();
  std::ofstream(path, std::ios::binary) << Gpx(Point("2012-06-01T10:00:00Z"));
  TGpxReader reader;
  EXPECT_FALSE(reader.TrackFileExists()) << "no file read yet";
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_TRUE(reader.TrackFileExists());
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(reader.TrackFileExists()) << "a folder in its place";
  EXPECT_EQ(reader.Document(), Gpx(Point("2012-06-01T10:00:00Z"))) << "the copy read at the choice stays";
}

}  // namespace

namespace {

TEST(GpxReader, BareTagsDoNotInflateTheList) {
  // The list is sized up front from the "<trkpt" tags, but never beyond what the bytes could
  // hold: it takes no more room than the document.
  std::string document;
  for (int i = 0; i < 100'000; ++i) document += "<trkpt";
  TTrackPointList points;
  TGpxReader reader;
  reader.SetDocument(document, "tags.gpx");
  reader.Scan(points, Fixed(""));
  EXPECT_TRUE(points.empty());
  EXPECT_LE(points.capacity() * sizeof(TTrackPoint), document.size());
}

}  // namespace
