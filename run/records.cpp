// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/records.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

struct TOutcomeInfo {
  TOutcome Outcome;
  std::string_view Keyword;
  TOutcomeGroup Group;
  bool Problem;
};

constexpr std::array<TOutcomeInfo, OutcomeCount> Outcomes = {{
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
}};

const TOutcomeInfo& Info(TOutcome outcome) { return Outcomes[static_cast<std::size_t>(outcome)]; }

std::string TwoDigits(int value) { return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)}; }

// A number with up to `decimals` decimals and "." as the decimal point, trailing zeros dropped.
std::string DecimalText(double value, int decimals) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
  std::string text(buffer, end);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

void AppendCsvField(std::ostream& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out << field;
    return;
  }
  out << '"';
  for (const char c : field) {
    if (c == '"') out << '"';
    out << c;
  }
  out << '"';
}

void WriteCsvLine(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out << ',';
    AppendCsvField(out, fields[i]);
  }
  out << "\r\n";
}

}  // namespace

std::string_view OutcomeKeyword(TOutcome outcome) { return Info(outcome).Keyword; }

std::optional<TOutcome> OutcomeFromKeyword(std::string_view keyword) {
  for (const TOutcomeInfo& info : Outcomes)
    if (info.Keyword == keyword) return info.Outcome;
  return std::nullopt;
}

TOutcomeGroup GroupOf(TOutcome outcome) { return Info(outcome).Group; }

bool IsProblem(TOutcome outcome) { return Info(outcome).Problem; }

int TOutcomeCounts::Of(TOutcomeGroup group) const {
  int count = 0;
  for (const TOutcomeInfo& info : Outcomes)
    if (info.Group == group) count += Of(info.Outcome);
  return count;
}

TOutcomeCounts CountOutcomes(const std::vector<TPhotoRecord>& records) {
  TOutcomeCounts counts;
  for (const TPhotoRecord& record : records) ++counts.ByOutcome[static_cast<std::size_t>(record.Outcome)];
  counts.Total = static_cast<int>(records.size());
  return counts;
}

std::string CountsText(const TOutcomeCounts& counts) {
  std::string text = std::to_string(counts.Total) + (counts.Total == 1 ? " photo: " : " photos: ");
  text += std::to_string(counts.Of(TOutcomeGroup::Written)) + " written, ";
  text += std::to_string(counts.Of(TOutcomeGroup::Unchanged)) + " left unchanged, ";
  text += std::to_string(counts.Of(TOutcomeGroup::Failed)) + " failed";
  if (const int rest = counts.Of(TOutcomeGroup::NotProcessed)) text += ", " + std::to_string(rest) + " not processed";
  return text;
}

std::string KeywordCountsText(const TOutcomeCounts& counts) {
  std::string text;
  for (const TOutcomeInfo& info : Outcomes) {
    const int count = counts.Of(info.Outcome);
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text.append(info.Keyword).append(" ").append(std::to_string(count));
  }
  return text;
}

std::string DurationText(double seconds) {
  const long long total = std::llround(std::fabs(seconds));
  const long long days = total / 86'400, hours = total / 3600 % 24, minutes = total / 60 % 60, rest = total % 60;
  if (days > 0) return std::to_string(days) + " d " + std::to_string(hours) + " h";
  if (hours > 0) return std::to_string(hours) + " h " + TwoDigits(static_cast<int>(minutes)) + " min";
  if (minutes > 0) return std::to_string(minutes) + " min " + TwoDigits(static_cast<int>(rest)) + " s";
  return std::to_string(rest) + " s";
}

std::string IsoTimeText(TDateTime value, int offsetMinutes) {
  const TDateTimeParts t = DecodeDateTime(value);
  std::string text = std::to_string(t.Year);
  while (text.size() < 4) text.insert(text.begin(), '0');
  text += '-' + TwoDigits(t.Month) + '-' + TwoDigits(t.Day) + 'T' + TwoDigits(t.Hour) + ':' + TwoDigits(t.Minute) +
          ':' + TwoDigits(t.Second);
  if (t.Millisecond) text += '.' + TwoDigits(t.Millisecond / 10) + static_cast<char>('0' + t.Millisecond % 10);
  return text + ZoneDesignator(offsetMinutes);
}

std::string IsoUtcText(TDateTime utc) {
  std::string text = IsoTimeText(utc, 0);
  text.resize(text.size() - 6);
  return text + 'Z';
}

const std::vector<std::string_view> ReportColumns = {
    "file",         "capture_time",       "capture_tag",     "camera_offset", "capture_utc", "point_time",
    "point_difference_s", "nearest_point_s", "latitude",     "longitude",     "outcome",     "reason"};

std::vector<std::string> ReportFields(const TPhotoRecord& r) {
  const auto seconds = [](const std::optional<double>& value) { return value ? DecimalText(*value, 3) : std::string(); };
  const auto degrees = [](const std::optional<double>& value) { return value ? DecimalText(*value, 7) : std::string(); };
  return {r.Path,
          r.CaptureTime != 0 ? IsoTimeText(r.CaptureTime, r.ZoneOffset) : std::string(),
          r.CaptureTag,
          r.StatedOffset ? ZoneDesignator(*r.StatedOffset) : std::string(),
          r.CaptureUtc != 0 ? IsoUtcText(r.CaptureUtc) : std::string(),
          r.PointUtc != 0 ? IsoUtcText(r.PointUtc) : std::string(),
          seconds(r.PointDifference),
          seconds(r.NearestPoint),
          degrees(r.Latitude),
          degrees(r.Longitude),
          std::string(OutcomeKeyword(r.Outcome)),
          r.Reason};
}

void WriteCsvHeader(std::ostream& out) {
  WriteCsvLine(out, std::vector<std::string>(ReportColumns.begin(), ReportColumns.end()));
}

void WriteCsvRow(std::ostream& out, const TPhotoRecord& record) { WriteCsvLine(out, ReportFields(record)); }

void WriteReportCsv(std::ostream& out, const std::vector<TPhotoRecord>& records) {
  WriteCsvHeader(out);
  for (const TPhotoRecord& record : records) WriteCsvRow(out, record);
}

namespace {

// The columns whose texts are numbers: the seconds and the degrees.
bool IsNumberColumn(std::string_view column) {
  return column == "point_difference_s" || column == "nearest_point_s" || column == "latitude" ||
         column == "longitude";
}

// The length of the UTF-8 sequence at the start of `text`, 0 when it does not start with one
// (overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8).
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

const char HexDigits[] = "0123456789abcdef";

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  json.reserve(text.size() + 2);
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      json += "\\udc";
      json += HexDigits[c >> 4];
      json += HexDigits[c & 15];
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      json += "\\u00";
      json += HexDigits[c >> 4];
      json += HexDigits[c & 15];
    } else {
      json.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return json + '"';
}

void WriteJsonStart(std::ostream& out) { out << '['; }

void WriteJsonRow(std::ostream& out, const TPhotoRecord& record, bool first) {
  const std::vector<std::string> fields = ReportFields(record);
  out << (first ? "\n  {" : ",\n  {");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out << ", ";
    out << JsonString(ReportColumns[i]) << ": ";
    if (fields[i].empty()) out << "null";
    else if (IsNumberColumn(ReportColumns[i])) out << fields[i];
    else out << JsonString(fields[i]);
  }
  out << '}';
}

void WriteJsonEnd(std::ostream& out) { out << "\n]\n"; }

void WriteReportJson(std::ostream& out, const std::vector<TPhotoRecord>& records) {
  WriteJsonStart(out);
  for (std::size_t i = 0; i < records.size(); ++i) WriteJsonRow(out, records[i], i == 0);
  WriteJsonEnd(out);
}
