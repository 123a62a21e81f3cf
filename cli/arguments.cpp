// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/arguments.h"

#include <QByteArray>
#include <QTimeZone>
#include <charconv>
#include <optional>
#include <string_view>

#include "metadata/applicationprocs.h"
#include "platform/filenames.h"

const char HelpText[] =
    R"(Usage: lumivale [options] PHOTO|FOLDER...

Geotags photos from GPS tracks: each photo's capture time is matched with the
track, and the position of that moment is written into the photo (or into an
.xmp sidecar for raw formats that are not written in place).
lumiv is the window and lumivale the command line: the same rules, the same
results.

Options:
  -g, --gpx FILE          track file (GPX); repeat it to merge several tracks
  --zone local|AREA/CITY  camera clock: the computer's time zone (default), or a
                          named zone such as Europe/Berlin, with its own rules
                          at each date
  --offset +hh:mm         camera clock as a fixed offset from UTC (instead of
                          --zone)
  --dst                   with --offset: the summer-time hour is added to it
  --correct +hh:mm:ss     camera clock correction, added to every capture time
                          (+hh:mm too; at most 14 hours either way)
  -n, --dry-run           write nothing; report what would happen
  --report FILE           per-photo report, CSV (JSON when FILE ends in .json;
                          - for standard output)
  --overwrite-gps         replace GPS data that a photo already holds
                          (default: keep it)
  --write-protected       also write photos without the owner's write bit
                          (default: leave them)
  --max-gap MINUTES       leave a photo untagged when no track point is that
                          close (1 to 1440)
  --position earlier|nearest|interpolate
                          the position between two track points: the earlier
                          point (default), the nearer in time, or on the line
                          between them by time
  -r, --recursive         descend into sub-folders, never following links out
                          of the tree
  --keep-time             keep each written file's modification time
  -q, --quiet             no progress line and no summary; errors only
  -v, --verbose           one line per photo: its outcome and the reason
  --version               print the version and exit
  -h, --help              print this help and exit

Photos reached through symbolic links: a link to a photo stands for its target,
which is written in its own folder, with its sidecar beside it; the link itself
is left as it is. A photo reached by several names is done once. With -r, a
link to a folder is followed only into a folder inside the tree given, and no
folder is gone through twice.

Output: on a terminal, a progress line on standard error; at the end a summary
with the counts by outcome. Errors go to standard error, one line each, naming
the file and the reason. The summary and the -v lines go to standard output, or
to standard error when --report - takes standard output.

Exit status:
  0  nothing failed: every photo written, or left unchanged for a stated reason
     (kept GPS, write-protected, outside the track or beyond the gap, no
     capture time)
  1  some photo could not be read or saved
  2  usage error, or a track file that cannot be read or has no points
  3  interrupted: SIGINT, SIGTERM and SIGHUP stop after the photo in hand, a
     second Ctrl-C ends at once; a closed output pipe ends quietly

Examples:
  lumivale -g walk.gpx ~/Pictures/2024-05-01
  lumivale -g day1.gpx -g day2.gpx --zone Europe/Berlin -r /media/card/DCIM
  lumivale -g trip.gpx --offset +01:00 --dst --correct -0:03:20 IMG_0001.JPG
  lumivale -g trip.gpx -n --report - photos | column -s, -t
  lumivale -g trip.gpx --max-gap 10 --position interpolate --report log.json photos
)";

namespace {

// The options that take a value, by their long name; -g is --gpx.
constexpr std::string_view ValueOptions[] = {"gpx",     "zone",    "offset",  "correct",
                                             "report",  "max-gap", "position"};

bool TakesValue(std::string_view name) {
  for (const std::string_view option : ValueOptions)
    if (option == name) return true;
  return false;
}

std::string LongName(char shortName) {
  switch (shortName) {
    case 'g': return "gpx";
    case 'n': return "dry-run";
    case 'r': return "recursive";
    case 'q': return "quiet";
    case 'v': return "verbose";
    case 'h': return "help";
    default: return {};
  }
}

struct TParser {
  TCommandLine& Line;
  std::string& Error;
  bool ZoneGiven = false, OffsetGiven = false, DstGiven = false;
  std::optional<int> Offset;

  bool Fail(std::string text) {
    Error = std::move(text);
    return false;
  }

  bool Flag(std::string_view name) {
    if (name == "dry-run") Line.DryRun = true;
    else if (name == "overwrite-gps") Line.OverwriteGps = true;
    else if (name == "write-protected") Line.WriteProtected = true;
    else if (name == "recursive") Line.Recursive = true;
    else if (name == "keep-time") Line.Match.KeepFileTime = true;
    else if (name == "dst") DstGiven = true;
    else if (name == "quiet") Line.Quiet = true;
    else if (name == "verbose") Line.Verbose = true;
    else if (name == "help") Line.Help = true;
    else if (name == "version") Line.Version = true;
    else return Fail("unknown option --" + std::string(name));
    return true;
  }

  bool Value(std::string_view name, const std::string& value) {
    const auto bad = [&](const char* expected) {
      return Fail("--" + std::string(name) + " " + value + ": " + expected);
    };
    if (name == "gpx") {
      if (value.empty()) return bad("a track file is needed");
      Line.GpxFiles.push_back(value);
    } else if (name == "zone") {
      if (ZoneGiven) return Fail("--zone is given twice");
      ZoneGiven = true;
      if (value == "local") return true;
      const QTimeZone zone(QByteArray::fromStdString(value));
      // "local" or a zone of the time zone database, by its name ("+01:00" is --offset's).
      if (!zone.isValid() || value.find('/') == std::string::npos)
        return bad("not \"local\" nor a time zone such as Europe/Berlin");
      Line.Zone.NamedZone = zone;
    } else if (name == "offset") {
      if (OffsetGiven) return Fail("--offset is given twice");
      OffsetGiven = true;
      Offset = ParseUtcOffset(value);
      if (!Offset) return bad("not an offset such as +01:00 or -05:30 (within 14 hours)");
    } else if (name == "correct") {
      const std::optional<int> correction = ParseClockCorrection(value);
      if (!correction) return bad("not a correction such as +0:03:20 or -1:00:00 (within 14 hours)");
      Line.Match.ClockCorrection = *correction;
    } else if (name == "report") {
      if (value.empty()) return bad("a file name or - is needed");
      Line.Report = value;
      Line.Format = ExtensionKey(FileNamePart(value)) == ".json" ? TReportFormat::Json : TReportFormat::Csv;
    } else if (name == "max-gap") {
      int minutes = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), minutes);
      if (error != std::errc() || end != value.data() + value.size() || minutes < MinGapMinutes ||
          minutes > MaxGapLimitMinutes)
        return bad("not a whole number of minutes from 1 to 1440");
      Line.Match.MaxGapOn = true;
      Line.Match.MaxGapMinutes = minutes;
    } else if (name == "position") {
      const std::optional<TPositionRule> rule = PositionRuleFromName(value);
      if (!rule) return bad("not one of earlier, nearest, interpolate");
      Line.Match.PositionRule = *rule;
    }
    return true;
  }

  bool Finish() {
    if (Line.Help || Line.Version) return true;
    if (ZoneGiven && OffsetGiven) return Fail("--zone and --offset exclude each other");
    if (DstGiven && !OffsetGiven) return Fail("--dst goes with --offset");
    if (Offset) Line.Zone = FixedZoneOptions(*Offset, DstGiven);
    if (Line.Quiet && Line.Verbose) return Fail("--quiet and --verbose exclude each other");
    if (Line.GpxFiles.empty()) return Fail("no track file: give one with -g FILE");
    if (Line.Inputs.empty()) return Fail("no photo or folder given");
    return true;
  }
};

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments, TCommandLine& line, std::string& error) {
  line = {};
  TParser parser{line, error, false, false, false, std::nullopt};
  bool optionsEnd = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto next = [&](std::string_view name, std::string& value) {
      if (i + 1 >= arguments.size()) return parser.Fail("--" + std::string(name) + " needs a value");
      value = arguments[++i];
      return true;
    };
    if (optionsEnd || argument == "-" || argument.size() < 2 || argument[0] != '-') {
      line.Inputs.push_back(argument);
    } else if (argument == "--") {
      optionsEnd = true;
    } else if (argument[1] == '-') {
      const std::size_t equals = argument.find('=');
      const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      if (TakesValue(name)) {
        std::string value;
        if (equals != std::string::npos) value = argument.substr(equals + 1);
        else if (!next(name, value)) return false;
        if (!parser.Value(name, value)) return false;
      } else if (equals != std::string::npos) {
        return parser.Fail("--" + name + " takes no value");
      } else if (!parser.Flag(name)) {
        return false;
      }
    } else {
      // Short options, bundled or not: "-rnv", "-gtrack.gpx", "-g track.gpx".
      for (std::size_t at = 1; at < argument.size(); ++at) {
        const std::string name = LongName(argument[at]);
        if (name.empty()) return parser.Fail(std::string("unknown option -") + argument[at]);
        if (!TakesValue(name)) {
          if (!parser.Flag(name)) return false;
          continue;
        }
        std::string value = argument.substr(at + 1);
        if (value.empty() && !next(name, value)) return false;
        if (!parser.Value(name, value)) return false;
        break;
      }
    }
  }
  return parser.Finish();
}
