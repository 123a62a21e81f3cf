// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "track/datetime.h"

// What became of one photo: a fixed keyword for programs, grouped as a person counts them.
enum class TOutcome {
  Written,             // the photo itself (and its sidecar, when it has one)
  WrittenNewSidecar,   // a new sidecar beside a photo that is not written in place
  WrittenSidecar,      // the existing sidecar of such a photo
  WrittenSidecarOnly,  // the sidecar was saved, the photo itself could not be
  WriteProtected,      // write-protected, and writing it was declined
  KeptGps,             // it holds a position, and replacing it was declined
  NoCaptureTime,
  OutsideTrack,        // before or after the track, or no usable point at that time
  BeyondGap,           // no track point within the gap limit
  OpenFailed,
  SaveFailed,
  NotProcessed,        // the run stopped, or an error ended it, before this photo
};
inline constexpr std::size_t OutcomeCount = 12;

enum class TOutcomeGroup { Written, Unchanged, Failed, NotProcessed };

// "written", "written-new-sidecar", ..., "not-processed".
std::string_view OutcomeKeyword(TOutcome outcome);
std::optional<TOutcome> OutcomeFromKeyword(std::string_view keyword);
TOutcomeGroup GroupOf(TOutcome outcome);
// Whether the user should look at it: anything not written, except what the user chose to
// leave alone (write-protected, kept position); a sidecar written without its photo too.
bool IsProblem(TOutcome outcome);

// One photo's line of the run report. Times are date-time values; offsets minutes east of UTC.
struct TPhotoRecord {
  std::string Path;                 // as the run was given it
  TDateTime CaptureTime = 0;        // the camera clock reading as read; 0 when there is none
  std::string CaptureTag;           // where it was read ("Exif.Photo.DateTimeOriginal")
  std::optional<int> StatedOffset;  // the offset the photo itself states for that reading
  int ZoneOffset = 0;               // the offset the time zone options give for that reading
  TDateTime CaptureUtc = 0;         // the UTC instant matched: the reading, corrected, in UTC
  TDateTime PointUtc = 0;           // the matched track point's UTC time; 0 when none
  std::optional<double> PointDifference;  // seconds from the capture instant to that point
  std::optional<double> NearestPoint;     // seconds to the nearest track point, either way
  std::optional<double> Latitude, Longitude;  // the position written (or, in a check, to be written)
  TOutcome Outcome = TOutcome::NotProcessed;
  std::string Reason;               // a sentence
};

struct TOutcomeCounts {
  std::array<int, OutcomeCount> ByOutcome{};
  int Total = 0;
  int Of(TOutcome outcome) const { return ByOutcome[static_cast<std::size_t>(outcome)]; }
  int Of(TOutcomeGroup group) const;
};
TOutcomeCounts CountOutcomes(const std::vector<TPhotoRecord>& records);
// "8 photos: 1 written, 4 left unchanged, 3 failed" (", 2 not processed" when there are such).
std::string CountsText(const TOutcomeCounts& counts);

// The outcomes that occur, each with its count, in the order of TOutcome:
// "written 5, kept-gps 1, save-failed 2"; empty when there are none.
std::string KeywordCountsText(const TOutcomeCounts& counts);

// "2 h 05 min", "12 min 30 s", "45 s", "3 d 4 h", of a number of seconds.
std::string DurationText(double seconds);
// ISO 8601: "2024-05-01T10:00:05+02:00" of a reading with its offset; "...Z" for UTC. The
// milliseconds are shown when there are any.
std::string IsoTimeText(TDateTime value, int offsetMinutes);
std::string IsoUtcText(TDateTime utc);

// The report as CSV (RFC 4180, UTF-8, "\r\n" line ends): a header of column names, then
// one row per photo. Times in ISO 8601 with their offset, seconds and degrees as decimals
// with ".", the outcome's keyword and its reason. The command line writes the same.
extern const std::vector<std::string_view> ReportColumns;
void WriteCsvHeader(std::ostream& out);
void WriteCsvRow(std::ostream& out, const TPhotoRecord& record);
void WriteReportCsv(std::ostream& out, const std::vector<TPhotoRecord>& records);
// A field as one row of the report holds it: the texts of ReportColumns, in their order.
std::vector<std::string> ReportFields(const TPhotoRecord& record);

// The same report as JSON (UTF-8): an array of one object per photo whose members are the
// columns, in their order, each holding the CSV's text; a number for the seconds and
// degrees, null for a field the CSV leaves empty. A byte of a path that is not part of
// UTF-8 is written as the escape of a lone surrogate, U+DC80 to U+DCFF for the bytes 0x80
// to 0xFF (as Python's "surrogateescape" reads names), so the exact name can be had back.
void WriteJsonStart(std::ostream& out);
// `first`: the first row, which no comma precedes.
void WriteJsonRow(std::ostream& out, const TPhotoRecord& record, bool first);
void WriteJsonEnd(std::ostream& out);
void WriteReportJson(std::ostream& out, const std::vector<TPhotoRecord>& records);
// `text` as a JSON string, quotes included, escaped as WriteJsonRow does.
std::string JsonString(std::string_view text);
