// SPDX-License-Identifier: GPL-3.0-or-later
// The built lumivale run as a user runs it, on folders made here: each option, each exit
// status, the progress line on a terminal and its absence in a pipe, the CSV and JSON reports
// read back, recursion through link loops, merged tracks, signals in the middle of a run, a
// closed pipe; no display anywhere. What it wrote is read back with exiftool.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lumivalerun.h"
#include "runfixtures.h"

namespace {

using namespace runtest;
using namespace clitest;

struct TGpxPoint {
  double Latitude, Longitude;
  std::string Time;  // ISO 8601, UTC
};

void WriteGpx(const std::string& path, const std::vector<TGpxPoint>& points) {
  std::ofstream gpx(path, std::ios::binary);
  gpx << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\"><trk><trkseg>\n";
  for (const TGpxPoint& point : points)
    gpx << "<trkpt lat=\"" << point.Latitude << "\" lon=\"" << point.Longitude << "\"><time>" << point.Time
        << "</time></trkpt>\n";
  gpx << "</trkseg></trk></gpx>\n";
}

// runtest::Points at 10:00:00, :10, :20 and :30 UTC on 1 May 2024, as Track() has them.
std::vector<TGpxPoint> TrackPoints(const std::vector<int>& which = {0, 1, 2, 3}) {
  std::vector<TGpxPoint> points;
  for (const int i : which)
    points.push_back({Points[i].Latitude, Points[i].Longitude, "2024-05-01T10:00:" + std::to_string(i) + "0Z"});
  return points;
}

using TRow = std::map<std::string, std::string>;

std::vector<TRow> ReadCsvReport(const std::string& text) {
  const auto rows = ParseCsv(text);
  std::vector<TRow> report;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    TRow& row = report.emplace_back();
    for (std::size_t column = 0; column < rows[0].size() && column < rows[i].size(); ++column)
      row[rows[0][column]] = rows[i][column];
  }
  return report;
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Each photo's position as exiftool reads it ("lat lon"), empty for none; one exiftool for all.
std::map<std::string, std::string> ExiftoolPositions(const std::vector<std::string>& paths) {
  std::string command = "exiftool -q -q -f -n -p '${Directory}/${FileName}|${Composite:GPSPosition}'";
  for (const std::string& path : paths) command += " " + Quoted(path);
  std::istringstream lines(RunCommand(command + " 2>/dev/null"));
  std::map<std::string, std::string> positions;
  for (std::string line; std::getline(lines, line);) {
    const auto bar = line.rfind('|');
    if (bar == std::string::npos) continue;
    const std::string position = line.substr(bar + 1);
    positions[line.substr(0, bar)] = position == "-" ? std::string() : position;
  }
  return positions;
}

void ExpectAt(const std::string& position, double latitude, double longitude, const std::string& what) {
  SCOPED_TRACE(what);
  ExpectPosition(position, latitude, longitude);
}

// A photo taken at `capture`.
TPhoto Photo(std::string name, TCapture capture = AtP0, TKind kind = TKind::Jpeg) {
  TPhoto photo;
  photo.Name = std::move(name);
  photo.Capture = capture;
  photo.Kind = kind;
  return photo;
}

bool IsLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

class LumivaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = Work.File("home");
    Photos = Work.File("photos");
    Gpx = Work.File("track.gpx");
    ASSERT_EQ(::mkdir(Home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Photos.c_str(), 0755), 0);
    WriteGpx(Gpx, TrackPoints());
  }

  TRun Run(const std::vector<std::string>& arguments, const TRunOptions& options = {}) {
    return RunProgram(LUMIVALE, arguments, Home, options);
  }
  // The photos made in `folder`, by name.
  std::vector<std::string> Make(const std::string& folder, const std::vector<TPhoto>& photos) {
    std::vector<std::string> paths;
    for (const TPhoto& photo : photos) {
      MakePhotoIn(folder, photo);
      paths.push_back(folder + "/" + photo.Name);
    }
    return paths;
  }
  // A folder of `count` photos taken at point 0, "p00.jpg" on.
  std::vector<std::string> MakeMany(int count, bool readOnly = false) {
    std::vector<TPhoto> photos;
    for (int i = 0; i < count; ++i) {
      TPhoto photo;
      photo.Name = "p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg";
      photo.ReadOnly = readOnly;
      photos.push_back(photo);
    }
    return Make(Photos, photos);
  }

  TempFolder Work;
  std::string Home, Photos, Gpx;
};

TEST_F(LumivaleTest, HelpVersionAndUsageErrors) {
  const TRun help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Err, "");
  for (const char* option : {"-g, --gpx FILE", "--zone local|AREA/CITY", "--offset +hh:mm", "--dst", "--correct +hh:mm:ss",
                             "-n, --dry-run", "--report FILE", "--overwrite-gps", "--write-protected",
                             "--max-gap MINUTES", "--position earlier|nearest|interpolate", "-r, --recursive",
                             "--keep-time", "-q, --quiet", "-v, --verbose", "--version", "-h, --help", "Exit status",
                             "Examples", "symbolic links", "lumiv is the window"})
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  const TRun version = Run({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "lumivale " LUMIVALE_VERSION "\n");

  const std::string photo = Make(Photos, {Photo("a.jpg")}).front();
  const Bytes before = ReadBytes(photo);
  const std::string empty = Work.File("empty.gpx");
  WriteGpx(empty, {});
  const struct {
    std::vector<std::string> Arguments;
    std::string Error;  // what the one line on standard error holds
  } table[] = {
      {{Photos}, "no track file"},
      {{"-g", Gpx}, "no photo or folder"},
      {{"-g", Gpx, "--frobnicate", Photos}, "unknown option --frobnicate"},
      {{"-g", Gpx, "-x", Photos}, "unknown option -x"},
      {{"-g", Gpx, Photos, "--gpx"}, "--gpx needs a value"},
      {{"-g", Gpx, "--zone", "Mars/Olympus", Photos}, "--zone Mars/Olympus"},
      {{"-g", Gpx, "--zone", "+01:00", Photos}, "--zone +01:00"},
      {{"-g", Gpx, "--zone", "Europe/Berlin", "--offset", "+01:00", Photos}, "exclude each other"},
      {{"-g", Gpx, "--dst", Photos}, "--dst goes with --offset"},
      {{"-g", Gpx, "--offset", "+15:00", Photos}, "--offset +15:00"},
      {{"-g", Gpx, "--offset=1:00", Photos}, "--offset 1:00"},
      {{"-g", Gpx, "--correct", "+15:00:00", Photos}, "--correct +15:00:00"},
      {{"-g", Gpx, "--max-gap", "0", Photos}, "--max-gap 0"},
      {{"-g", Gpx, "--max-gap", "10m", Photos}, "--max-gap 10m"},
      {{"-g", Gpx, "--position", "latest", Photos}, "--position latest"},
      {{"-g", Gpx, "--recursive=yes", Photos}, "takes no value"},
      {{"-g", Gpx, "-q", "-v", Photos}, "exclude each other"},
      {{"-g", Gpx, Work.File("missing")}, Work.File("missing") + ": No such file or directory"},
      {{"-g", Work.File("missing.gpx"), Photos}, Work.File("missing.gpx") + ": No such file or directory"},
      {{"-g", Gpx, "-g", empty, Photos}, empty + ": no track point with a time"},
      {{"-g", Photos, Photos}, Photos + ": not a regular file"},
      {{"-g", Gpx, "--report", Work.File("no/such/folder.csv"), Photos}, "folder.csv: No such file or directory"},
  };
  for (const auto& row : table) {
    std::string command;
    for (const std::string& argument : row.Arguments) command += argument + " ";
    SCOPED_TRACE(command);
    const TRun run = Run(row.Arguments);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("lumivale: ", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find(row.Error), std::string::npos) << run.Err;
    // One line, and for a usage error the pointer to --help.
    const auto lines = std::count(run.Err.begin(), run.Err.end(), '\n');
    EXPECT_EQ(lines, run.Err.find("--help") != std::string::npos ? 2 : 1) << run.Err;
  }
  EXPECT_EQ(ReadBytes(photo), before) << "a usage error writes nothing";
}

// Every outcome of one folder, the CSV read back, the photos read back with exiftool, the
// summary; a broken photo makes the status 1 and its error names it.
TEST_F(LumivaleTest, GeotagsAFolderAndReportsEachOutcome) {
  const std::vector<TPhoto> photos = {
      Photo("a.jpg", AtP0),
      Photo("b.tif", AtP2, TKind::Tiff),
      With(Photo("gps.jpg"), &TPhoto::Gps, TGps::Both),
      With(Photo("ro.jpg"), &TPhoto::ReadOnly, true),
      Photo("late.jpg", Outside),
      Photo("none.jpg", NoTime),
      Photo("raw.cr2", AtP1, TKind::Raw),
  };
  const std::vector<std::string> paths = Make(Photos, photos);
  std::map<std::string, Bytes> before;
  for (const std::string& path : paths) before[path] = ReadBytes(path);
  const std::string report = Work.File("report.csv");

  const TRun run = Run({"-g", Gpx, "--report", report, Photos});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out,
            "7 photos: 3 written, 4 left unchanged, 0 failed (written 2, written-new-sidecar 1, write-protected 1, "
            "kept-gps 1, no-capture-time 1, outside-track 1)\n");
  const std::vector<TRow> rows = ReadCsvReport(ReadText(report));
  const std::map<std::string, std::string> expected = {
      {"a.jpg", "written"},         {"b.tif", "written"},      {"gps.jpg", "kept-gps"},
      {"late.jpg", "outside-track"}, {"none.jpg", "no-capture-time"}, {"raw.cr2", "written-new-sidecar"},
      {"ro.jpg", "write-protected"}};
  ASSERT_EQ(rows.size(), expected.size());
  auto outcome = expected.begin();
  for (const TRow& row : rows) {
    EXPECT_EQ(row.at("file"), Photos + "/" + outcome->first) << "in the order of file names";
    EXPECT_EQ(row.at("outcome"), outcome->second) << outcome->first;
    EXPECT_FALSE(row.at("reason").empty());
    ++outcome;
  }
  const auto positions = ExiftoolPositions({Photos + "/a.jpg", Photos + "/b.tif", Photos + "/raw.xmp"});
  ExpectAt(positions.at(Photos + "/a.jpg"), Points[0].Latitude, Points[0].Longitude, "a.jpg");
  ExpectAt(positions.at(Photos + "/b.tif"), Points[2].Latitude, Points[2].Longitude, "b.tif");
  ExpectAt(positions.at(Photos + "/raw.xmp"), Points[1].Latitude, Points[1].Longitude, "the new sidecar");
  for (const char* unchanged : {"gps.jpg", "ro.jpg", "late.jpg", "none.jpg", "raw.cr2"})
    EXPECT_EQ(ReadBytes(Photos + "/" + unchanged), before[Photos + "/" + unchanged]) << unchanged;
  EXPECT_EQ(PermissionBits(Photos + "/ro.jpg"), 0444u);

  TPhoto broken = Photo("broken.jpg");
  broken.NotAnImage = true;
  Make(Photos, {broken});
  const TRun failed = Run({"-g", Gpx, Photos});
  EXPECT_EQ(failed.Status, 1);
  EXPECT_EQ(failed.Err, "lumivale: " + Photos + "/broken.jpg: It could not be read as a photo.\n");
}

// One case per option: a fresh folder, a run with and without it, the outcome and the
// position that exiftool reads.
TEST_F(LumivaleTest, EachOptionChangesWhatTheRunDoes) {
  struct TCase {
    std::string Name;
    TPhoto Photo;
    std::vector<std::string> Option;
    std::string Without, With;  // outcomes
    int Point = -1;             // the point whose position it gets with the option; -2: between 0 and 1
    std::vector<std::string> Environment = {};
    std::vector<TGpxPoint> Track = TrackPoints();
  };
  // Two hours between the third point and the fourth.
  std::vector<TGpxPoint> gap = TrackPoints({0, 1, 2, 3});
  gap[3].Time = "2024-05-01T12:00:00Z";
  const auto at = [](const char* time) { return Named("photo.jpg", time); };
  const std::vector<TCase> cases = {
      {"--overwrite-gps", With(Photo("photo.jpg"), &TPhoto::Gps, TGps::Both), {"--overwrite-gps"}, "kept-gps", "written", 0},
      {"--write-protected", With(Photo("photo.jpg"), &TPhoto::ReadOnly, true), {"--write-protected"}, "write-protected", "written", 0},
      {"--max-gap", at("2024:05:01 11:00:00"), {"--max-gap", "59"}, "written", "beyond-gap", -1, {}, gap},
      {"--position nearest", at("2024:05:01 10:00:08"), {"--position", "nearest"}, "written", "written", 1},
      {"--position interpolate", at("2024:05:01 10:00:05"), {"--position", "interpolate"}, "written", "written", -2},
      {"--correct", at("2024:05:01 10:00:05"), {"--correct", "+0:00:10"}, "written", "written", 1},
      {"--correct backwards", at("2024:05:01 10:00:05"), {"--correct=-0:00:10"}, "written", "outside-track"},
      {"--offset", at("2024:05:01 11:00:15"), {"--offset", "+01:00"}, "outside-track", "written", 1},
      {"--offset --dst", at("2024:05:01 12:00:15"), {"--offset", "+01:00", "--dst"}, "outside-track", "written", 1},
      {"--zone", at("2024:05:01 06:00:25"), {"--zone", "America/New_York"}, "outside-track", "written", 2},
      {"--zone local", at("2024:05:01 12:00:05"), {"--zone", "local"}, "written", "written", 0,
       {"TZ=Europe/Berlin"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = Work.File("case");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::vector<std::string> arguments = {"-g", Gpx, "--report", "-"};
    const std::string photo = Make(folder, {c.Photo}).front();
    WriteGpx(Gpx, c.Track);
    const Bytes original = ReadBytes(photo);
    arguments.push_back(folder);
    TRunOptions options;
    options.Environment = c.Environment;
    const TRun without = Run({"-n", "-g", Gpx, "--report", "-", folder}, options);
    ASSERT_EQ(ReadCsvReport(without.Out).size(), 1u) << without.Err;
    EXPECT_EQ(ReadCsvReport(without.Out)[0]["outcome"], c.Without);
    EXPECT_EQ(ReadBytes(photo), original) << "a dry run writes nothing";
    arguments.insert(arguments.begin(), c.Option.begin(), c.Option.end());
    const TRun with = Run(arguments, options);
    EXPECT_EQ(with.Status, 0) << with.Err;
    const auto rows = ReadCsvReport(with.Out);
    ASSERT_EQ(rows.size(), 1u) << with.Out;
    EXPECT_EQ(rows[0].at("outcome"), c.With) << rows[0].at("reason");
    const std::string position = ExiftoolPositions({photo}).at(photo);
    if (c.Point >= 0) {
      ExpectAt(position, Points[c.Point].Latitude, Points[c.Point].Longitude, "position");
    } else if (c.Point == -2) {
      ExpectAt(position, (Points[0].Latitude + Points[1].Latitude) / 2, (Points[0].Longitude + Points[1].Longitude) / 2,
               "interpolated");
    } else {
      EXPECT_EQ(ReadBytes(photo), original);
    }
    if (c.Photo.ReadOnly) {
      EXPECT_EQ(PermissionBits(photo), 0444u);
    }
  }
}

TEST_F(LumivaleTest, KeepTimeDryRunQuietAndVerbose) {
  const std::vector<std::string> paths = Make(Photos, {Photo("a.jpg"), Photo("b.jpg", AtP1), Photo("c.jpg", Outside)});
  const timeval old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (const std::string& path : paths) ASSERT_EQ(::utimes(path.c_str(), old), 0);
  const auto listing = [&] {
    std::string text;
    for (const std::string& name : FolderEntries(Photos)) {
      struct stat status {};
      ::lstat((Photos + "/" + name).c_str(), &status);
      const Bytes bytes = ReadBytes(Photos + "/" + name);
      text += name + " " + std::to_string(status.st_ino) + " " + std::to_string(status.st_mtim.tv_sec) + " " +
              std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec) + " " +
              std::string(bytes.begin(), bytes.end()) + "\n";
    }
    return text;
  };
  const std::string before = listing();

  const TRun dry = Run({"-g", Gpx, "-n", "-v", Photos});
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_EQ(listing(), before) << "a dry run leaves the folder as it was";
  EXPECT_NE(dry.Out.find("Nothing written (dry run)"), std::string::npos) << dry.Out;

  const TRun quiet = Run({"-g", Gpx, "-q", "--keep-time", Photos});
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Out + quiet.Err, "");
  for (const std::string& path : {paths[0], paths[1]}) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1'000'000'000) << path;
    EXPECT_FALSE(ExiftoolPositions({path}).at(path).empty()) << path;
  }

  // -v: the clock and the track, then one line per photo with its outcome; the summary.
  const TRun verbose = Run({"-g", Gpx, "-v", "--overwrite-gps", Photos});
  EXPECT_EQ(verbose.Status, 0);
  std::istringstream lines(verbose.Out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 6u) << verbose.Out;
  EXPECT_EQ(got[0], "Camera clock: local time (UTC)");
  EXPECT_EQ(got[1].rfind("Track: 4 points from 2024-05-01T10:00:00 to 2024-05-01T10:00:30", 0), 0u) << got[1];
  EXPECT_EQ(got[2], "written              " + paths[0] + ": Written into the photo.");
  EXPECT_EQ(got[3], "written              " + paths[1] + ": Written into the photo.");
  EXPECT_EQ(got[4].rfind("outside-track        " + paths[2] + ": It was taken ", 0), 0u) << got[4];
  EXPECT_EQ(got[5].rfind("3 photos: 2 written, 1 left unchanged, 0 failed", 0), 0u) << got[5];

  // The report on standard output takes it whole: the people's lines move to standard error.
  const TRun piped = Run({"-g", Gpx, "-v", "--report", "-", Photos});
  EXPECT_EQ(ReadCsvReport(piped.Out).size(), 3u) << piped.Out;
  EXPECT_NE(piped.Err.find("3 photos:"), std::string::npos) << piped.Err;
  EXPECT_NE(piped.Err.find("kept-gps"), std::string::npos) << piped.Err;
}

// The JSON report holds, for each photo, what the CSV of the same run holds, numbers as numbers;
// a name that is not UTF-8 comes back as its bytes.
TEST_F(LumivaleTest, JsonReportReadBackAgainstTheCsv) {
  const std::string odd = "\xFF\xFEphoto.jpg";
  const std::vector<std::string> paths =
      Make(Photos, {Photo("a.jpg"), Photo(odd), Photo("late.jpg", Outside)});
  const std::string copy = Work.File("copy");
  ASSERT_EQ(std::system(("cp -a " + Quoted(Photos) + " " + Quoted(copy)).c_str()), 0);
  const std::string json = Work.File("report.json"), csv = Work.File("report.csv");
  ASSERT_EQ(Run({"-g", Gpx, "--report", json, Photos}).Status, 0);
  ASSERT_EQ(Run({"-g", Gpx, "--report", csv, copy}).Status, 0);

  int status = -1;
  const std::string read = RunCommand(
      "python3 -c '\n"
      "import json, os, sys\n"
      "for row in json.load(open(sys.argv[1], encoding=\"utf-8\")):\n"
      "    assert os.path.exists(os.fsencode(row[\"file\"])), row[\"file\"]\n"
      "    for name, value in row.items():\n"
      "        if isinstance(value, str): value = value.encode(\"utf-8\", \"surrogateescape\")\n"
      "        elif value is None: value = b\"\"\n"
      "        else: value = repr(value).encode()\n"
      "        sys.stdout.buffer.write(name.encode() + b\"=\" + value + b\"\\0\")\n"
      "' " + Quoted(json),
      &status);
  ASSERT_EQ(status, 0) << read;
  std::string expected;
  for (const TRow& row : ReadCsvReport(ReadText(csv))) {
    for (const std::string_view column : ReportColumns) {
      std::string value = row.at(std::string(column));
      if (column == "file") value = Photos + value.substr(copy.size());
      expected += std::string(column) + "=" + value + '\0';
    }
  }
  EXPECT_EQ(read, expected);
}

TEST_F(LumivaleTest, SeveralTracksMergeIntoOne) {
  const std::vector<std::string> paths = Make(Photos, {Photo("a.jpg"), Photo("c.jpg", AtP2)});
  const std::string first = Work.File("first.gpx"), second = Work.File("second.gpx");
  WriteGpx(first, TrackPoints({0, 1}));
  WriteGpx(second, TrackPoints({3, 2}));

  const TRun one = Run({"-g", first, "-n", "--report", "-", Photos});
  const auto oneRows = ReadCsvReport(one.Out);
  ASSERT_EQ(oneRows.size(), 2u);
  EXPECT_EQ(oneRows[1].at("outcome"), "outside-track") << "the first track alone ends before c.jpg";

  const TRun both = Run({"--gpx", first, "-g" + second, Photos});
  EXPECT_EQ(both.Status, 0) << both.Err;
  const auto positions = ExiftoolPositions(paths);
  ExpectAt(positions.at(paths[0]), Points[0].Latitude, Points[0].Longitude, "a.jpg");
  ExpectAt(positions.at(paths[1]), Points[2].Latitude, Points[2].Longitude, "c.jpg, from the second track");
}

// -r goes through sub-folders; a link to a folder is followed only inside the tree and no
// folder twice, so a loop ends; a photo reached through a link is its target, written where
// it is, done once; the links stay links.
TEST_F(LumivaleTest, RecursionFollowsLinksInsideTheTreeOnly) {
  const std::string sub = Photos + "/sub", deeper = sub + "/deeper", outside = Work.File("outside");
  for (const std::string& folder : {sub, deeper, outside}) ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  Make(Photos, {Photo("a.jpg")});
  Make(sub, {Photo("b.jpg")});
  Make(deeper, {Photo("c.jpg")});
  Make(outside, {Photo("x.jpg"), Photo("y.jpg")});
  const Bytes x = ReadBytes(outside + "/x.jpg");
  ASSERT_EQ(::symlink("../..", (deeper + "/up").c_str()), 0);         // back to the top: a loop
  ASSERT_EQ(::symlink("sub", (Photos + "/again").c_str()), 0);        // the same folder again
  ASSERT_EQ(::symlink("deeper", (sub + "/loop").c_str()), 0);          // inside, met twice
  ASSERT_EQ(::symlink(outside.c_str(), (Photos + "/out").c_str()), 0);  // out of the tree
  ASSERT_EQ(::symlink("sub/b.jpg", (Photos + "/link.jpg").c_str()), 0);  // b.jpg by a second name
  ASSERT_EQ(::symlink((outside + "/y.jpg").c_str(), (Photos + "/ext.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("gone.jpg", (Photos + "/dangling.jpg").c_str()), 0);

  const TRun run = Run({"-g", Gpx, "-r", "-q", "--report", "-", Photos});
  EXPECT_EQ(run.Status, 1) << "the dangling link fails: " << run.Err;
  EXPECT_EQ(run.Err, "lumivale: " + Photos + "/dangling.jpg: It is a link to a file that is not there.\n");
  std::vector<std::string> files;
  for (const TRow& row : ReadCsvReport(run.Out)) files.push_back(row.at("file") + " " + row.at("outcome"));
  EXPECT_EQ(files, (std::vector<std::string>{Photos + "/a.jpg written", Photos + "/dangling.jpg open-failed",
                                             Photos + "/ext.jpg written", sub + "/b.jpg written",
                                             deeper + "/c.jpg written"}));
  const auto positions = ExiftoolPositions({outside + "/y.jpg", sub + "/b.jpg"});
  ExpectAt(positions.at(outside + "/y.jpg"), Points[0].Latitude, Points[0].Longitude, "the link's target");
  EXPECT_EQ(ReadBytes(outside + "/x.jpg"), x) << "no folder out of the tree is gone through";
  for (const std::string& link : {Photos + "/ext.jpg", Photos + "/link.jpg", Photos + "/out"})
    EXPECT_TRUE(IsLink(link)) << link << " stays a link";

  // Without -r the folder's own entries only: the link to b.jpg stands for it.
  const TRun flat = Run({"-g", Gpx, "-n", "--report", "-", Photos});
  files.clear();
  for (const TRow& row : ReadCsvReport(flat.Out)) files.push_back(row.at("file"));
  EXPECT_EQ(files, (std::vector<std::string>{Photos + "/a.jpg", Photos + "/dangling.jpg", Photos + "/ext.jpg",
                                             Photos + "/link.jpg"}));
}

// --zone AREA/CITY is that zone's rules at each date: the same as the computer set to it and
// --zone local, for photos on both sides of a change to summer time.
TEST_F(LumivaleTest, ANamedZoneIsTheComputersZoneOfThatName) {
  WriteGpx(Gpx, {{10, 20, "2024-01-15T09:00:00Z"}, {11, 21, "2024-01-15T10:00:00Z"},
                 {12, 22, "2024-07-15T09:00:00Z"}, {13, 23, "2024-07-15T10:00:00Z"}});
  Make(Photos, {Named("winter.jpg", "2024:01:15 10:30:00"), Named("summer.jpg", "2024:07:15 11:30:00"),
                Named("between.jpg", "2024:07:15 10:59:00")});
  const std::string copy = Work.File("copy");
  ASSERT_EQ(std::system(("cp -a " + Quoted(Photos) + " " + Quoted(copy)).c_str()), 0);
  TRunOptions berlin;
  berlin.Environment = {"TZ=Europe/Berlin"};
  const TRun local = Run({"-g", Gpx, "--zone", "local", "--report", "-", Photos}, berlin);
  const TRun named = Run({"-g", Gpx, "--zone", "Europe/Berlin", "--report", "-", copy});
  ASSERT_EQ(local.Status, 0) << local.Err;
  ASSERT_EQ(named.Status, 0) << named.Err;
  auto localRows = ReadCsvReport(local.Out), namedRows = ReadCsvReport(named.Out);
  ASSERT_EQ(localRows.size(), 3u);
  for (TRow& row : namedRows) row["file"] = Photos + row["file"].substr(copy.size());
  EXPECT_EQ(localRows, namedRows);
  EXPECT_EQ(localRows[1].at("capture_time"), "2024-07-15T11:30:00+02:00");
  EXPECT_EQ(localRows[2].at("capture_time"), "2024-01-15T10:30:00+01:00");
  for (const char* name : {"winter.jpg", "summer.jpg", "between.jpg"})
    EXPECT_EQ(ReadBytes(Photos + "/" + name), ReadBytes(copy + "/" + name)) << name;
  const auto positions = ExiftoolPositions({Photos + "/winter.jpg", Photos + "/summer.jpg"});
  ExpectAt(positions.at(Photos + "/winter.jpg"), 10, 20, "09:30 UTC in winter");
  ExpectAt(positions.at(Photos + "/summer.jpg"), 12, 22, "09:30 UTC in summer");
}

// The window, driven as a user drives it (Yes to All), and the command line with the options
// that answer the same, on copies of one corpus: the same report and the same bytes.
TEST_F(LumivaleTest, TheWindowAndTheCommandLineGiveTheSameResults) {
  WriteGpx(Gpx, {{10, 20, "2024-01-15T09:00:00Z"}, {11, 21, "2024-01-15T10:00:00Z"},
                 {12, 22, "2024-07-15T09:00:00Z"}, {13, 23, "2024-07-15T10:00:00Z"}});
  const std::string corpus = Work.File("corpus"), sub = corpus + "/sub";
  ASSERT_EQ(::mkdir(corpus.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  TPhoto protectedPhoto = Named("ro.jpg", "2024:07:15 11:10:00");
  protectedPhoto.ReadOnly = true;
  TPhoto held = Named("held.jpg", "2024:01:15 10:10:00");
  held.Gps = TGps::Both;
  TPhoto broken = Named("broken.jpg", "");
  broken.NotAnImage = true;
  Make(corpus, {Named("winter.jpg", "2024:01:15 10:30:00"), Named("summer.jpg", "2024:07:15 11:30:00"),
                Named("raw.cr2", "2024:07:15 11:20:00", TKind::Raw), Named("late.jpg", "2024:08:01 10:00:00"),
                Named("none.jpg", ""), protectedPhoto, held, broken});
  Make(sub, {Named("inner.jpg", "2024:07:15 11:00:00")});
  ASSERT_EQ(::symlink("winter.jpg", (corpus + "/alias.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("sub/inner.jpg", (corpus + "/inner.jpg").c_str()), 0);

  const struct {
    std::string Name;
    std::vector<std::string> Window, CommandLine, Environment;
  } clocks[] = {
      {"local time", {"local"}, {"--zone", "local"}, {"TZ=Europe/Berlin"}},
      {"a fixed zone with summer time", {"(UTC+01:00) Europe/Berlin", "+dst"}, {"--offset", "+01:00", "--dst"}, {}},
      {"a fixed zone", {"(UTC+01:00) Europe/Berlin"}, {"--offset", "+01:00"}, {}},
  };
  for (const auto& clock : clocks) {
    SCOPED_TRACE(clock.Name);
    const std::string byWindow = Work.File("window"), byCommand = Work.File("command");
    for (const std::string& copy : {byWindow, byCommand}) {
      std::filesystem::remove_all(copy);
      ASSERT_EQ(std::system(("cp -a " + Quoted(corpus) + " " + Quoted(copy)).c_str()), 0);
    }
    const std::string windowReport = Work.File("window.csv");
    TRunOptions options;
    options.Environment = clock.Environment;
    options.Environment.push_back("QT_QPA_PLATFORM=offscreen");
    options.Environment.push_back("LUMIVALE_REPORT=" + windowReport);
    std::vector<std::string> driverArguments = {Gpx, byWindow};
    driverArguments.insert(driverArguments.end(), clock.Window.begin(), clock.Window.end());
    const TRun window = RunProgram(E2E_DRIVER, driverArguments, Home, options);
    ASSERT_TRUE(window.Status == 0 || window.Status == 1) << window.Out << window.Err;

    std::vector<std::string> arguments = {"-g", Gpx, "--overwrite-gps", "--write-protected", "--report", "-"};
    arguments.insert(arguments.end(), clock.CommandLine.begin(), clock.CommandLine.end());
    arguments.push_back(byCommand);
    TRunOptions commandOptions;
    commandOptions.Environment = clock.Environment;
    const TRun command = Run(arguments, commandOptions);
    EXPECT_EQ(command.Status, 1) << "the broken photo fails: " << command.Err;

    auto windowRows = ReadCsvReport(ReadText(windowReport)), commandRows = ReadCsvReport(command.Out);
    for (TRow& row : windowRows) row["file"] = byCommand + row["file"].substr(byWindow.size());
    ASSERT_EQ(commandRows.size(), 9u) << command.Out;
    EXPECT_EQ(windowRows, commandRows);
    for (const std::string& name : FolderEntries(byCommand)) {
      if (name == "sub") continue;
      EXPECT_EQ(ReadBytes(byWindow + "/" + name), ReadBytes(byCommand + "/" + name)) << name;
      EXPECT_EQ(IsLink(byWindow + "/" + name), IsLink(byCommand + "/" + name)) << name;
    }
    EXPECT_EQ(ReadBytes(byWindow + "/sub/inner.jpg"), ReadBytes(byCommand + "/sub/inner.jpg"));
    EXPECT_EQ(PermissionBits(byCommand + "/ro.jpg"), 0444u);
    EXPECT_EQ(FolderEntries(byWindow), FolderEntries(byCommand));
    EXPECT_FALSE(ExiftoolPositions({byCommand + "/sub/inner.jpg"}).begin()->second.empty())
        << "the link's target is written";
  }
}

// Standard error on a terminal shows the progress line, redrawn in place at most ten times a
// second and erased at the end; in a pipe there is none.
TEST_F(LumivaleTest, AProgressLineOnATerminalOnly) {
  MakeMany(40);
  const std::string copy = Work.File("copy");
  ASSERT_EQ(std::system(("cp -a " + Quoted(Photos) + " " + Quoted(copy)).c_str()), 0);
  TRunOptions terminal;
  terminal.ErrorsOnTerminal = true;
  const TRun shown = Run({"-g", Gpx, Photos}, terminal);
  ASSERT_EQ(shown.Status, 0) << shown.Err;
  // Each drawing: "\r[N/40] R photos/s, M:SS left  NAME\x1b[K", the rate and time left once a
  // photo is done; "\r\x1b[K" erases the line.
  int draws = 0, lastCount = 0;
  bool rate = false;
  std::istringstream drawings(shown.Err);
  for (std::string drawing; std::getline(drawings, drawing, '\r');) {
    if (drawing.empty() || drawing == "\x1b[K") continue;
    ++draws;
    ASSERT_GE(drawing.size(), 3u);
    ASSERT_EQ(drawing.substr(drawing.size() - 3), "\x1b[K") << drawing;
    const std::string text = drawing.substr(0, drawing.size() - 3);
    int count = 0, total = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "[%d/%d]", &count, &total), 2) << text;
    EXPECT_EQ(total, 40);
    EXPECT_GT(count, lastCount) << "the count goes up";
    const std::size_t name = text.rfind("  ");
    ASSERT_NE(name, std::string::npos) << text;
    EXPECT_EQ(text.substr(name + 2), "p" + std::string(count <= 10 ? "0" : "") + std::to_string(count - 1) + ".jpg");
    const std::string figures = text.substr(text.find(']') + 1, name - text.find(']') - 1);
    if (!figures.empty()) {
      double perSecond = 0;
      int minutes = 0, seconds = -1;
      EXPECT_EQ(std::sscanf(figures.c_str(), " %lf photos/s, %d:%2d left", &perSecond, &minutes, &seconds), 3) << figures;
      EXPECT_GT(perSecond, 0);
      EXPECT_TRUE(seconds >= 0 && seconds < 60) << figures;
      rate = true;
    }
    lastCount = count;
  }
  EXPECT_GE(draws, 1) << shown.Err;
  EXPECT_LE(draws, 10 * shown.Seconds + 1) << draws << " drawings in " << shown.Seconds << " s";
  if (draws > 1) {
    EXPECT_TRUE(rate) << "photos per second and time left once a photo is done";
  }
  EXPECT_EQ(shown.Err.size() >= 4 ? shown.Err.substr(shown.Err.size() - 4) : shown.Err, "\r\x1b[K") << "erased at the end";
  EXPECT_EQ(shown.Out.rfind("40 photos: 40 written", 0), 0u) << shown.Out;

  const TRun piped = Run({"-g", Gpx, copy});
  EXPECT_EQ(piped.Status, 0);
  EXPECT_EQ(piped.Err, "") << "no progress line in a pipe";
}

// Every photo of an interrupted run is as it was or holds its position; the report says which
// were not processed. `readOnly`: each keeps its permission bits too.
void ExpectAsItWasOrComplete(const std::vector<std::string>& paths, const std::map<std::string, Bytes>& before,
                             bool readOnly) {
  const auto positions = ExiftoolPositions(paths);
  int complete = 0;
  for (const std::string& path : paths) {
    if (!positions.at(path).empty()) {
      ++complete;
      ExpectAt(positions.at(path), Points[0].Latitude, Points[0].Longitude, path);
    } else {
      EXPECT_EQ(ReadBytes(path), before.at(path)) << path << " neither as it was nor complete";
    }
    if (readOnly) {
      EXPECT_EQ(PermissionBits(path), 0444u) << path;
    }
  }
  EXPECT_LT(complete, static_cast<int>(paths.size())) << "the run was not interrupted";
}

TEST_F(LumivaleTest, SignalsStopTheRunAfterThePhotoInHand) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove_all(Photos);
    ASSERT_EQ(::mkdir(Photos.c_str(), 0755), 0);
    const std::vector<std::string> paths = MakeMany(50);
    std::map<std::string, Bytes> before;
    for (const std::string& path : paths) before[path] = ReadBytes(path);
    const std::string report = Work.File("report.csv");
    TRunOptions options;
    bool sent = false;
    options.OnOutput = [&](pid_t child, const TRun& run) {
      // Three "written" lines of -v: three photos done.
      std::size_t done = 0;
      for (std::size_t at = run.Out.find("\nwritten "); at != std::string::npos; at = run.Out.find("\nwritten ", at + 1))
        ++done;
      if (!sent && done >= 3) {
        ::kill(child, signal);
        sent = true;
      }
    };
    const TRun run = Run({"-g", Gpx, "-v", "--report", report, Photos}, options);
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_NE(run.Out.find("Stopped after "), std::string::npos) << run.Out;
    const std::vector<TRow> rows = ReadCsvReport(ReadText(report));
    ASSERT_EQ(rows.size(), 50u);
    int written = 0;
    for (const TRow& row : rows) {
      if (row.at("outcome") == "written") ++written;
      else EXPECT_EQ(row.at("outcome"), "not-processed") << row.at("file");
    }
    EXPECT_GE(written, 3);
    ExpectAsItWasOrComplete(paths, before, false);
    // The photos prepared but not yet on their way to the disk leave no new file behind.
    std::vector<std::string> names;
    for (const std::string& path : paths) names.push_back(std::filesystem::path(path).filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FolderEntries(Photos), names) << "a temporary file was left";
  }
}

// A second Ctrl-C ends the program at once, in the middle of a photo: every photo as it was
// or complete, and the write-protected ones it was letting its owner write keep their bits.
// The photos are large, so that the second signal finds one in hand.
TEST_F(LumivaleTest, ASecondInterruptEndsAtOnce) {
  std::vector<std::string> paths;
  std::map<std::string, Bytes> before;
  for (int i = 0; i < 10; ++i) {
    const std::string path = Photos + "/big" + std::to_string(i) + ".jpg";
    WriteBytes(path, LargeJpeg(6 << 20));
    EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
      exif["Exif.Photo.DateTimeOriginal"] = CaptureText(AtP0);
    });
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    paths.push_back(path);
    before[path] = ReadBytes(path);
  }
  TRunOptions options;
  options.ErrorsOnTerminal = true;
  int sent = 0;
  options.OnOutput = [&](pid_t child, const TRun& run) {
    // The first once a photo is done; the second once the first was taken.
    if (sent == 0 && run.Out.find('\n') != std::string::npos) {
      ::kill(child, SIGINT);
      sent = 1;
    } else if (sent == 1 && run.Err.find("stopping after the photo in hand") != std::string::npos) {
      ::kill(child, SIGINT);
      sent = 2;
    }
  };
  const TRun run = Run({"-g", Gpx, "-v", "--write-protected", Photos}, options);
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_EQ(run.Out.find("Stopped after "), std::string::npos) << "no summary: it ended at once";
  ExpectAsItWasOrComplete(paths, before, true);
}

// lumivale --report - | head: the reader goes away, the run ends quietly.
TEST_F(LumivaleTest, AClosedPipeEndsTheRunQuietly) {
  const std::vector<std::string> paths = MakeMany(50);
  std::map<std::string, Bytes> before;
  for (const std::string& path : paths) before[path] = ReadBytes(path);
  TRunOptions options;
  options.CloseOutputAfter = 1;
  const TRun run = Run({"-g", Gpx, "--report", "-", Photos}, options);
  EXPECT_EQ(run.Signal, 0) << "ended by " << strsignal(run.Signal);
  EXPECT_EQ(run.Status, 3);
  EXPECT_EQ(run.Err, "");
  ExpectAsItWasOrComplete(paths, before, false);
}

// The command line needs no display, links no window library, and neither reads nor writes
// the window's stored options: a stored clock correction, gap and zone change nothing.
TEST_F(LumivaleTest, NoDisplayAndNoneOfTheWindowsOptions) {
  const std::string libraries = RunCommand("ldd " + Quoted(LUMIVALE));
  EXPECT_EQ(libraries.find("libQt6Widgets"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libQt6Gui"), std::string::npos) << libraries;
  EXPECT_NE(libraries.find("libQt6Core"), std::string::npos) << libraries;

  const std::string settings = Home + "/.config/Tarvek";
  std::filesystem::create_directories(settings);
  const std::string stored =
      "[Options]\nClockCorrection=+1:00:00\nMaxGapOn=true\nMaxGap=1\nPositionRule=nearest\nKeepFileTime=true\n"
      "LocalTime=false\nSelectedZone=(UTC+05:00) Asia/Karachi\nUseDST=true\n";
  WriteBytes(settings + "/Lumivale.conf", Bytes(stored.begin(), stored.end()));
  const std::vector<std::string> paths = Make(Photos, {Photo("a.jpg", AtP1)});
  const auto home = [&] {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Home)) text += entry.path().string() + "\n";
    return text;
  };
  const std::string homeBefore = home();
  const TRun run = Run({"-g", Gpx, "--report", "-", Photos});
  EXPECT_EQ(run.Status, 0) << run.Err;
  const auto rows = ReadCsvReport(run.Out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("capture_time"), "2024-05-01T10:00:15+00:00");
  EXPECT_EQ(rows[0].at("capture_utc"), "2024-05-01T10:00:15Z");
  ExpectAt(ExiftoolPositions(paths).at(paths[0]), Points[1].Latitude, Points[1].Longitude, "the earlier point");
  EXPECT_EQ(ReadText(settings + "/Lumivale.conf"), stored);
  EXPECT_EQ(home(), homeBefore);
}

}  // namespace
