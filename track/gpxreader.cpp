// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/gpxreader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

class TScanEvents final : public TXmlHandler {
 public:
  explicit TScanEvents(TGpxReader& reader) : FReader(reader) {}
  void XmlProlog(std::string_view, std::string_view, bool) override { FReader.XmlScannerXmlProlog(); }
  void StartTag(std::string_view name, const TXmlAttributes& attributes) override {
    FReader.XmlScannerStartTag(name, attributes);
  }
  void EndTag(std::string_view name) override { FReader.XmlScannerEndTag(name); }
  void Content(std::string_view text) override { FReader.XmlScannerContent(text); }

 private:
  TGpxReader& FReader;
};

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : FFd(fd) {}
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  ~TFileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  int Get() const { return FFd; }

 private:
  int FFd;
};

// Large buffers are filled once and kept: huge pages spare tens of thousands of page faults,
// which cost more than the copying itself on virtual machines. Only advice; failure is harmless.
void AdviseHugePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t HugePage = 2 << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HugePage - 1) & ~(HugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(HugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do got = ::read(fd, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

bool IsRegularFile(const struct stat& status) { return S_ISREG(status.st_mode); }

// Why a file could not be read: the system's reason for the last call that failed.
std::string SystemReason() { return std::strerror(errno); }

bool ReadWholeFile(const std::string& path, std::string& content, std::string& reason) {
  // Only regular files: a FIFO or a device could block for ever or never end. A path that
  // names something else is not even opened; the open descriptor is checked again, since
  // the path may have changed in between, and it is opened without blocking so that a FIFO
  // put there meanwhile cannot hold the program.
  const auto fail = [&](std::string why) {
    reason = std::move(why);
    return false;
  };
  const char* const notRegular = "not a regular file";
  const char* const tooLarge = "larger than 4 GiB";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(SystemReason());
  if (!IsRegularFile(status)) return fail(notRegular);
  const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) return fail(SystemReason());
  if (!IsRegularFile(status)) return fail(notRegular);
  const int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(SystemReason());
  if (static_cast<std::uint64_t>(status.st_size) > TGpxReader::MaxDocumentBytes) return fail(tooLarge);
  // Sized once from the file, so a large track is not copied while it grows.
  const auto fileSize = static_cast<std::size_t>(status.st_size);
  content.reserve(fileSize);
  AdviseHugePages(content.data(), fileSize);
  content.resize(fileSize);
  std::size_t size = 0;
  for (;;) {
    if (size < content.size()) {
      const ssize_t got = ReadSome(file.Get(), content.data() + size, content.size() - size);
      if (got < 0) return fail(SystemReason());
      if (got == 0) break;
      size += static_cast<std::size_t>(got);
    } else {
      // Beyond the size it had: only a file that grew, or one without a size, gives more.
      char more[65536];
      const ssize_t got = ReadSome(file.Get(), more, sizeof more);
      if (got < 0) return fail(SystemReason());
      if (got == 0) break;
      if (content.size() + static_cast<std::size_t>(got) > TGpxReader::MaxDocumentBytes) return fail(tooLarge);
      content.append(more, static_cast<std::size_t>(got));
      size = content.size();
    }
  }
  content.resize(size);
  return true;
}

// A point written out in the document takes more bytes than this: "<trkpt><time>", a time
// of 18 characters or more, "</trkpt" (points made of entities may be more; the list then
// grows as usual).
constexpr std::size_t MinimalPointBytes = 32;

// An upper bound of the points a document can give, so the list is sized once. Bare
// "<trkpt" tags (or ones in comments) give no points, so they must not make the list
// reserve ten times the document.
std::size_t CountTrackPointTags(std::string_view document) {
  std::size_t count = 0;
  for (std::size_t at = document.find("<trkpt"); at != std::string_view::npos;
       at = document.find("<trkpt", at + 6))
    ++count;
  return std::min(count, document.size() / MinimalPointBytes);
}

}  // namespace

bool TGpxReader::LoadFile(const std::string& path) {
  // The last document goes first, so the two never take memory at the same time; a read
  // that fails, also for want of memory, leaves no document held.
  SetDocument({}, {});
  FLoadError.clear();
  std::string content;
  if (!ReadWholeFile(path, content, FLoadError)) return false;
  SetDocument(std::move(content), path);
  return true;
}

bool TGpxReader::TrackFileExists() const {
  struct stat status {};
  return !FTrackFileName.empty() && ::stat(FTrackFileName.c_str(), &status) == 0 && IsRegularFile(status);
}

void TGpxReader::SetDocument(std::string content, std::string fileName) {
  FDocument = std::move(content);
  FTrackFileName = std::move(fileName);
}

void TGpxReader::Scan(TTrackPointList& points, const TTimeZoneOptions& options) {
  struct TScanScope {
    TGpxReader& Reader;
    ~TScanScope() {
      // A point still open when the document ends is not appended.
      Reader.FPointOpen = false;
      Reader.FCurrentPoint = {};
      Reader.FPoints = nullptr;
      Reader.FOptions = nullptr;
    }
  } scope{*this};
  FPoints = &points;
  FOptions = &options;
  FPointOpen = false;
  FZonedTimes = 0;
  FFirstZoneDesignator.clear();
  // A document without a declaration must not inherit the flags or the offset of the last one.
  XmlScannerXmlProlog();
  points.reserve(points.size() + CountTrackPointTags(FDocument));
  AdviseHugePages(points.data(), points.capacity() * sizeof(TTrackPoint));
  TScanEvents events(*this);
  FProblem = FScanner.Scan(FDocument, events);
}

void TGpxReader::XmlScannerXmlProlog() {
  InTrackPoint = false;
  InTime = false;
  const TTimeZoneOptions& options = Options();
  if (!options.LocalTime) FixedOffset = FixedZoneOffset(options);
  FLocalClock = TZoneClock(LocalZone(options));
}

void TGpxReader::XmlScannerStartTag(std::string_view name, const TXmlAttributes& attributes) {
  if (name == "trkpt") {
    InTrackPoint = true;
    // A time element left open by the last point must not take this point's other texts.
    InTime = false;
    // An earlier point that was never closed is dropped here.
    FCurrentPoint.Latitude.clear();
    FCurrentPoint.Longitude.clear();
    FCurrentPoint.Time = 0;
    FPointOpen = true;
    for (const TXmlAttribute& attribute : attributes) {
      TCompactText* text = attribute.Name() == "lat"   ? &FCurrentPoint.Latitude
                           : attribute.Name() == "lon" ? &FCurrentPoint.Longitude
                                                       : nullptr;
      if (text) text->Assign(attribute.ValueSize(), [&attribute](char* out) { attribute.CopyValue(out); });
    }
  } else if (InTrackPoint && name == "time") {
    InTime = true;
  }
}

void TGpxReader::XmlScannerEndTag(std::string_view name) {
  if (name == "trkpt") {
    InTrackPoint = false;
    if (FPointOpen && FCurrentPoint.Time != 0 && FPoints) FPoints->push_back(std::move(FCurrentPoint));
    FPointOpen = false;
  } else if (name == "time") {
    InTime = false;
  }
}

void TGpxReader::XmlScannerContent(std::string_view text) {
  if (!InTime || !FPointOpen) return;
  const TDateTime utc = ParseDateTimeText(text);
  // A time that cannot be read leaves the point without time, so it is dropped whatever the
  // shift; shifted, it would claim every photo taken before the track.
  if (utc == 0) {
    FCurrentPoint.Time = 0;
    return;
  }
  const std::string_view zone = ZoneDesignatorText(text);
  if (const auto offset = ParseZoneDesignator(zone); offset && *offset != 0) {
    if (FZonedTimes++ == 0) FFirstZoneDesignator = zone;
  }
  FCurrentPoint.Time = Options().LocalTime ? FLocalClock.FromUtc(utc) : ShiftMinutes(utc, FixedOffset);
}

std::string LoadTrackFiles(const std::vector<std::string>& files, TTrackPointList& points, std::string& failedFile,
                           const TTimeZoneOptions& options) {
  ClearTrackPoints(points);
  TGpxReader reader;
  for (const std::string& file : files) {
    const std::size_t before = points.size();
    std::string problem;
    if (!reader.LoadFile(file)) problem = reader.LoadError();
    else reader.Scan(points, options);
    if (problem.empty() && points.size() == before) problem = "no track point with a time";
    if (!problem.empty()) {
      failedFile = file;
      ClearTrackPoints(points);
      return problem;
    }
  }
  reader.SetDocument({}, {});
  SortTrackPoints(points);
  return {};
}
