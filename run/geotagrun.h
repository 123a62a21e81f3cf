#pragma once
#include <sys/stat.h>

#include <QString>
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
};

enum class TRunEnd { Finished, Stopped, Failed };

struct TRunResult {
  std::vector<TPhotoRecord> Records;  // one per photo, in the order of the photos
  int SkippedCount = 0;  // as the final text counts them: not written, but for declined write-protected photos
  int WrittenCount = 0;
  int Processed = 0;     // photos the run got through, stopped or not
  TRunEnd End = TRunEnd::Finished;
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
  bool PhotoSaved = false, SidecarSaved = false;
  bool KeepSidecarTimes = false;    // the sidecar existed, and SidecarTimes are its times
  struct timespec SidecarTimes[2] {};

  class TResources;
  std::unique_ptr<TResources> Held;  // the write grant and the open photo, released in order
};

// The run's steps for one photo at a time. Each step returns whether the photo goes on to
// the next; one that stops sets the record's outcome and reason. Finish comes last, always.
class TGeotagRun {
 public:
  TGeotagRun(const TTrackPointList& points, const TRunSettings& settings, TMetaData& metaData, TRunSink& sink);

  // Shows the photo, reads its status, asks the write-protected question.
  bool Begin(TPhotoJob& job);
  // Opens it, reads its capture time, matches it with the track, asks the overwrite question.
  bool Prepare(TPhotoJob& job);
  // Writes the position and saves (in a check, foretells the save).
  void Write(TPhotoJob& job);
  // Closes the photo, puts its permission bits (and, when asked, its times) back.
  void Finish(TPhotoJob& job);

 private:
  const TTrackPointList& FPoints;
  const TRunSettings& FSettings;
  TMetaData& FMetaData;
  TRunSink& FSink;
  bool FAskReadOnly = true, FWriteReadOnly = false;
  bool FAskOverwrite = true, FWriteOverwrite = false;
};

// The geotagging run over `imageFiles`; calls RunStarted first and RunFinished last, also
// when an exception escapes, which is then rethrown.
TRunResult RunGeotagging(const std::vector<std::string>& imageFiles, const TTrackPointList& points,
                         TMetaData& metaData, TRunSink& sink, const TRunSettings& settings = {});

// For a process that ends at once, in the middle of a photo: puts back the permission bits
// of the write-protected photo that the run let its owner write for the save, when one is in
// hand. Async-signal-safe.
void RestoreGrantedMode();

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
