// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <sys/stat.h>

#include <QString>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/options.h"
#include "run/records.h"
#include "track/position.h"
#include "track/timeshift.h"
#include "track/trackpoints.h"

class TMetaData;

// What a run goes by besides the photos and the track.
struct TRunSettings {
  TTimeZoneOptions Zone;  // the camera clock the track was shifted to: the records' UTC instants
  TMatchOptions Match;
  // A check: every step but the writing, which it foretells; no file is created, changed,
  // locked or removed. Questions still go to the sink, whose answers decide as in a run.
  bool DryRun = false;
  // The most bytes the photos under way may hold on their way to the disk, which a stop
  // waits for: only a few photos at once when they are large, or the disk slow.
  std::uint64_t BytesInFlight = std::uint64_t{128} << 20;
};

enum class TRunEnd { Finished, Stopped, Failed };

struct TRunResult {
  std::vector<TPhotoRecord> Records;  // one per photo, in the order of the photos
  int SkippedCount = 0;  // as the final text counts them: not written, but for declined write-protected photos
  int WrittenCount = 0;
  int Processed = 0;     // photos the run got through, stopped or not
  TRunEnd End = TRunEnd::Finished;
  // Before the photos: files whose save a killed run had begun, now completed; that run's
  // temporary files, removed; and files of such saves left as they were, each "NAME: why".
  std::vector<std::string> Recovered;
  std::vector<std::string> RemovedFiles;
  std::vector<std::string> LeftFiles;
};

// The run's two questions.
enum class TQuestion { WriteProtected, Overwrite };

// What the run needs of its front end: the window implements it, the command line and tests
// their own.
class TRunSink {
 public:
  virtual ~TRunSink() = default;
  // laStart "Processing...", laAd hidden, pbTotal at 0 with maximum `total`, shown.
  virtual void RunStarted(int total) = 0;
  // laProcessingFile shows the name, pbTotal advances one step, the window repaints.
  virtual void PhotoStarted(const QString& displayName) = 0;
  // One of the two questions (warning, Yes | No | No to All | Yes to All); the answer code.
  virtual int Ask(TQuestion question, const QString& text) = 0;
  // A warning before the first photo (a folder that cannot be written); false ends the run
  // there, every photo not processed.
  virtual bool Warn(const QString& text) = 0;
  // Hourglass on or off.
  virtual void SetBusy(bool busy) = 0;
  // A photo is done with; its record is final.
  virtual void PhotoFinished(const TPhotoRecord&) {}
  // Asked after each photo: true ends the run there, the rest not processed.
  virtual bool StopRequested() { return false; }
  // Cursor normal, laStart shows `finalText`, laProcessingFile emptied, pbTotal hidden,
  // laAd shown unless the sibling product is installed, btnStart disabled. `result` holds
  // every photo's record, also when an error ended the run.
  virtual void RunFinished(const QString& finalText, const TRunResult& result) = 0;
};

// The steps' parts of a record. The capture time's: the reading, where it was read, the
// offset the photo states, the offset the options give and the UTC instant matched; returns
// the corrected reading, the time to match with the track.
TDateTime RecordCaptureTime(TPhotoRecord& record, TDateTime capture, const std::string& tag,
                            std::optional<int> statedOffset, const TRunSettings& settings);
// The match's: the time to the nearest point; the point's UTC time and its distance when one
// was found (true), else the outcome and its reason (false).
bool RecordMatch(TPhotoRecord& record, const TPositionMatch& match, const TTrackPointList& points, TDateTime time,
                 const TRunSettings& settings);

// One photo on its way through the run: what the steps found and hold.
struct TPhotoJob {
  explicit TPhotoJob(std::string path);
  ~TPhotoJob();
  TPhotoJob(const TPhotoJob&) = delete;
  TPhotoJob& operator=(const TPhotoJob&) = delete;

  std::string Path;
  // The file Path names, every link followed: a photo reached through a link is its target,
  // read and written in the target's own folder, with its sidecar beside it; the link stays.
  std::string Target;
  QString DisplayName;
  TPhotoRecord Record;
  struct stat Status {};  // as read before anything was done to the photo
  bool ReadOnly = false;
  bool Skipped = false;   // counts for the final text
  std::string Latitude, Longitude;  // the coordinate texts to write
  std::string Sidecar;  // the sidecar written, when one is
  bool HadSidecar = false, InPlace = false;
  bool PhotoSaved = false, SidecarSaved = false;
  std::string Failure;  // which file was not saved, and why
  bool Deferred = false;  // its save waited to be completed, maybe on another thread
  bool Waiting = false;   // and still does
  bool KeepSidecarTimes = false;    // the sidecar existed, and SidecarTimes are its times
  struct timespec SidecarTimes[2] {};

  TMetaData* Meta = nullptr;  // where the photo is open, its own while it is in the run
  class TResources;
  std::unique_ptr<TResources> Held;  // the open photo
};

// The run's steps for one photo. Each step returns whether the photo goes on to the next;
// one that stops sets the record's outcome and reason. Finish comes last, always. A photo's
// steps go in order, and the questions in the order of the photos; a save may wait for
// Complete while later photos take their first steps.
class TGeotagRun {
 public:
  TGeotagRun(const TTrackPointList& points, const TRunSettings& settings, TRunSink& sink);

  // Shows the photo, reads its status, asks the write-protected question.
  bool Begin(TPhotoJob& job);
  // Opens it, reads its capture time, matches it with the track, asks the overwrite question.
  bool Prepare(TPhotoJob& job);
  // Writes the position and saves (in a check, foretells the save). `deferred`: a photo
  // saved alone is written and read back, then waits (job.Waiting) for Complete and
  // Conclude; one with a sidecar is saved at once.
  void Write(TPhotoJob& job, bool deferred = false);
  // Flushes a waiting save, beside other photos' flushes; on any thread.
  static void Flush(TPhotoJob& job);
  // Then puts the photo in place.
  static void Complete(TPhotoJob& job);
  // Then closes the file it replaced, outside the order in which photos are put in place.
  static void CloseReplaced(TPhotoJob& job);
  // The record of a save done.
  void Conclude(TPhotoJob& job);
  // Closes the photo, puts its permission bits (and, when asked, its times) back.
  void Finish(TPhotoJob& job);

 private:
  const TTrackPointList& FPoints;
  const TRunSettings& FSettings;
  TRunSink& FSink;
  bool FAskReadOnly = true, FWriteReadOnly = false;
  bool FAskOverwrite = true, FWriteOverwrite = false;
};

// The geotagging run over `imageFiles`; calls RunStarted first and RunFinished last, also
// when an exception escapes, which is then rethrown. While photos are flushed and put in
// place on threads of their own, the next is opened, matched and written; a few photos are
// in the run at once, `metaData` holding one of them. A stop lets the saves handed over
// end and drops the photo written but not handed over: it stays as it was, listed as not
// processed.
TRunResult RunGeotagging(const std::vector<std::string>& imageFiles, const TTrackPointList& points,
                         TMetaData& metaData, TRunSink& sink, const TRunSettings& settings = {});

// What the run's start did after a killed run, for the report: empty when it found nothing.
std::string RecoveryText(const TRunResult& result);
// "Finished." or "Finished (skipped N file(s))."
QString FinalRunText(int skippedCount);
// "Stopped after N of M photos."
QString StoppedRunText(int processed, int total);
// "Ended by an error after N of M photos."
QString FailedRunText(int processed, int total);
// The warning Start gives for a folder it cannot write.
std::string FolderNotWritableText(const std::string& folder);
// The folders holding `imageFiles` (links followed; each named once, in order) that this
// user cannot write.
std::vector<std::string> UnwritableFolders(const std::vector<std::string>& imageFiles);
