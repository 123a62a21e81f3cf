// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "track/timeshift.h"
#include "track/trackpoints.h"
#include "track/xmlscanner.h"

// The GPX reader: the document held in memory and the four scanner handlers
// with their per-document state. The main window owns one.
class TGpxReader {
 public:
  // Larger files are not read.
  static constexpr std::uint64_t MaxDocumentBytes = std::uint64_t{4} << 30;

  // Reads the whole file into memory; on failure TrackFileName is empty and no document is
  // held. Only a regular file of at most MaxDocumentBytes is read; the path is taken as the
  // bytes the file system knows it by. Throws std::bad_alloc when memory runs out.
  bool LoadFile(const std::string& path);
  // Why the last LoadFile failed ("not a regular file", the system's reason), for the user.
  const std::string& LoadError() const { return FLoadError; }
  // A regular file is still at TrackFileName (its content is not read again).
  bool TrackFileExists() const;
  void SetDocument(std::string content, std::string fileName);  // tests, fuzzing
  const std::string& TrackFileName() const { return FTrackFileName; }
  const std::string& Document() const { return FDocument; }

  // One scan of the held document, appending timed points to `points` in
  // document order, shifted by `options` (and LocalZone in local time mode).
  // The per-document state starts afresh at every scan.
  void Scan(TTrackPointList& points, const TTimeZoneOptions& options = TimeZoneOptions);
  // Where and why the last scanned document was not well-formed (it was read regardless).
  const TXmlProblem& ScanProblem() const { return FProblem; }
  // Point times of the last scan that name a zone other than UTC ("+02:00"): the reader
  // reads every time as UTC, so such a designator is not applied. Their number, and the
  // first designator met.
  std::size_t ZonedTimes() const { return FZonedTimes; }
  const std::string& FirstZoneDesignator() const { return FFirstZoneDesignator; }

  // The handlers the scanner calls.
  void XmlScannerXmlProlog();
  void XmlScannerStartTag(std::string_view name, const TXmlAttributes& attributes);
  void XmlScannerEndTag(std::string_view name);
  void XmlScannerContent(std::string_view text);

  bool InTrackPoint = false;
  bool InTime = false;
  int FixedOffset = 0;

 private:
  const TTimeZoneOptions& Options() const { return FOptions ? *FOptions : TimeZoneOptions; }

  std::string FDocument;
  std::string FTrackFileName;
  std::string FLoadError;
  TTrackPointList* FPoints = nullptr;
  const TTimeZoneOptions* FOptions = nullptr;
  TZoneClock FLocalClock;
  TTrackPoint FCurrentPoint;
  bool FPointOpen = false;
  TXmlScanner FScanner;
  TXmlProblem FProblem;
  std::size_t FZonedTimes = 0;
  std::string FFirstZoneDesignator;
};

// Several track files as one track, as a run uses it: each read and scanned in turn with
// `options`, then all points sorted by time. Empty on success; otherwise why the file put in
// `failedFile` could not serve (unreadable, or without a single timed point), and no points.
// Throws std::bad_alloc when memory runs out.
std::string LoadTrackFiles(const std::vector<std::string>& files, TTrackPointList& points, std::string& failedFile,
                           const TTimeZoneOptions& options = TimeZoneOptions);
